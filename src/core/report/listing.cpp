// Placeholder until the inspection listing lands.
#include "core/report/report.h"

namespace ww {

std::string FormatInspect(const InspectResult&) { return {}; }

}  // namespace ww
