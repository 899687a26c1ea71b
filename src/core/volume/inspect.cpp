// Placeholder until inspection lands.
#include "core/volume/volume.h"

namespace ww {

Error InspectFile(std::string_view, bool, InspectResult* out) {
  *out = InspectResult{};
  return Error::Msg("inspect is not available yet");
}

std::string InspectJson(const InspectResult&) { return "{}"; }

}  // namespace ww
