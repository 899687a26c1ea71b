// SPDX-License-Identifier: Apache-2.0
// Starting the program under test, for both forms: found beside the test
// executable, run, and every JSON text it prints or saves kept for the
// schema check.
#include <gtest/gtest.h>

#include "support/json_seen.h"
#include "support/run_exe.h"

namespace ww::testing {

#ifdef _WIN32
constexpr const char* kProgramFile = "wipewright.exe";
#else
constexpr const char* kProgramFile = "wipewright";
#endif

ExeResult RunWipewrightWithEnv(const std::vector<std::string>& args,
                               const std::vector<EnvVar>& env, const std::string& cwd) {
  const std::string exe = WipewrightPath();
  if (exe.empty()) {
    ADD_FAILURE() << kProgramFile << " not found beside the test executable";
    return {};
  }
  ExeResult r = RunProgram(exe, args, env, cwd);
  KeepJsonSeen(args, cwd, r);
  return r;
}

ExeResult RunWipewright(const std::vector<std::string>& args, const std::string& cwd) {
  return RunWipewrightWithEnv(args, {}, cwd);
}

}  // namespace ww::testing
