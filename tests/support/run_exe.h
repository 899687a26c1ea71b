// SPDX-License-Identifier: Apache-2.0
// Starts the real program the way a user's shell would, for command-line
// tests: arguments are UTF-8 (on Windows quoted by the command-line rules), and
// standard output and standard error come back separately, byte for byte.
// Windows: wipewright.exe; Linux: the native wipewright.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ww::testing {

struct ExeResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A variable to set in the child's environment; an empty value removes it.
using EnvVar = std::pair<std::string, std::string>;

#ifdef _WIN32

// Runs wipewright.exe from beside the running test executable (or its parent
// folder) with `args` after the program name. `cwd` empty: the test's own
// working directory. Standard input is the NUL device. A failure to start the
// program is reported as a test failure and Status -1.
ExeResult RunWipewright(const std::vector<std::string>& args, const std::string& cwd = "");

// The same with changes to the inherited environment (e.g. {"TZ", "UTC"}).
ExeResult RunWipewrightWithEnv(const std::vector<std::string>& args,
                               const std::vector<EnvVar>& env, const std::string& cwd = "");

// Any program, by full path.
ExeResult RunProgram(const std::string& exePath, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env = {}, const std::string& cwd = "");

// The command line CreateProcessW gets for `args` (program name first), so
// that CommandLineToArgvW and the C runtime give back exactly `args`.
std::wstring BuildCommandLine(const std::vector<std::wstring>& args);

// Full path of wipewright.exe as RunWipewright finds it (empty if missing).
std::string WipewrightPath();

#else

// The native program, from beside the running test executable (or its parent
// folder), started by fork and exec with `args` after the program name, in
// `cwd` (empty: the test's own working directory), standard input /dev/null.
// A program that has not ended after two minutes is killed and fails the
// test. Status is the exit status, or 128 + the signal that ended it.
ExeResult RunWipewright(const std::vector<std::string>& args, const std::string& cwd = "");

// The same with changes to the inherited environment (e.g. {"TZ", "UTC"}).
ExeResult RunWipewrightWithEnv(const std::vector<std::string>& args,
                               const std::vector<EnvVar>& env, const std::string& cwd = "");

// Any program, by full path.
ExeResult RunProgram(const std::string& exePath, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env = {}, const std::string& cwd = "");

// Full path of the program as RunWipewright finds it (empty if missing).
std::string WipewrightPath();

#endif  // _WIN32

}  // namespace ww::testing
