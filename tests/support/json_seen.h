// SPDX-License-Identifier: Apache-2.0
// Every JSON text the command-line tests see the real program produce (the
// inspection it prints, the reports it saves) is kept in the build folder,
// so that one step after the tests can check all of them against the
// published schemas (tests/check_json_schemas.py).
#pragma once

#include <string>
#include <vector>

#include "support/run_exe.h"

namespace ww::testing {

// Keeps what one run of the program produced: the standard output of a
// successful `inspect` that printed JSON, and the report named by a "report:"
// or "partial report:" line (relative to `cwd`, or the test's own folder).
void KeepJsonSeen(const std::vector<std::string>& args, const std::string& cwd,
                  const ExeResult& r);

}  // namespace ww::testing
