// Placeholder until the wipe task lands.
#include "core/wipe/wipe.h"

namespace ww {

Error WipeFile(WipeOptions, WipeOutcome* out) {
  *out = WipeOutcome{};
  return Error::Msg("wipe is not available yet");
}

}  // namespace ww
