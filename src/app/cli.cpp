#include "app/cli.h"

namespace ww::app {

int Run(const std::vector<std::string>&, const Streams&) { return 2; }

}  // namespace ww::app
