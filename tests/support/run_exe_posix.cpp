// SPDX-License-Identifier: Apache-2.0
// The POSIX side of run_exe.h: fork and exec, both output pipes read at once.
#include "support/run_exe.h"


#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

extern char** environ;

namespace ww::testing {
namespace {

constexpr auto kTimeLimit = std::chrono::minutes(2);

std::string SelfDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string self(buf, static_cast<std::size_t>(n));
  return self.substr(0, self.find_last_of('/'));
}

// The inherited environment with `env` applied.
std::vector<std::string> Environment(const std::vector<EnvVar>& env) {
  std::vector<std::string> vars;
  for (char** p = environ; *p != nullptr; ++p) vars.emplace_back(*p);
  for (const auto& [name, value] : env) {
    // The '=' is part of the comparison, so changing TZ leaves a variable such as TZDIR alone.
    std::erase_if(vars, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
    if (!value.empty()) vars.push_back(name + "=" + value);
  }
  return vars;
}

}  // namespace

// Looks in the test executable's own folder, then one level up: for a test in /b/tests it tries
// /b/tests/wipewright and then /b/wipewright. access with X_OK passes over a file that cannot be
// executed.
std::string WipewrightPath() {
  std::string dir = SelfDir();
  for (int up = 0; up < 2 && !dir.empty(); ++up) {
    const std::string candidate = dir + "/wipewright";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return {};
}

ExeResult RunProgram(const std::string& exePath, const std::vector<std::string>& args,
                     const std::vector<EnvVar>& env, const std::string& cwd) {
  ExeResult result;
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argStore{exePath};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStore is full, because growing the vector could move the
  // strings and leave them dangling. The same holds for envStore below.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = Environment(env);
  std::vector<char*> envp;
  for (auto& v : envStore) envp.push_back(v.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec drops the child's original pipe ends at execve, while the copies dup2 makes on
  // 0, 1 and 2 stay open. The started program therefore holds no stray write end that would delay
  // end-of-file.
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int nul = open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be written twice. 126 means the setup failed and 127 that execve did; the
    // parent looks for both after waitpid.
    if (nul < 0 || dup2(nul, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exePath.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent has to give up its write ends, or its reads would never reach end-of-file even
  // after the child has gone.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(out[0]);
    close(err[0]);
    return result;
  }

  // Both pipes at once: a child that fills one while we block on the other
  // would otherwise wait forever.
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Out, &result.Err};
  int openPipes = 2;
  bool killed = false;
  while (openPipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The limit is checked on each round, so a child that keeps printing cannot outrun it. poll
    // below waits no longer than the time left.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
      // read then returns 0, which closes it here.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so the other pipe can go on alone until
        // openPipes reaches 0.
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  // Pipes are still open here only when the loop was left early, after the time limit or a failed
  // poll.
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  // Waits again when a signal interrupts the call. This also collects a killed child, so no zombie
  // stays behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) ADD_FAILURE() << exePath << " did not end within two minutes and was killed";
  if (WIFEXITED(status)) {
    result.Status = WEXITSTATUS(status);
    if (result.Status == 126 || result.Status == 127) {
      ADD_FAILURE() << "could not start " << exePath << " (status " << result.Status << ")";
    }
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGKILL, signal 9, gives 137, as a shell would report it.
    result.Status = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace ww::testing

#endif  // !_WIN32
