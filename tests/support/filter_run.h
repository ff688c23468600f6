// Runs of the filter form for the tests: standard output and error apart, byte for byte.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace dialsift::support {

/// What a run gave: standard output and error, byte for byte, and the exit status.
struct FilterRun {
  std::string out;
  std::string err;
  int status = -1;
};

/// How a run is set up beyond its arguments.
struct FilterRunSetup {
  /// Standard input through a pipe, which cannot seek, instead of a file.
  bool piped_input = false;
  /// Variables set (or, with no value, removed) in the program's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  /// A run that does not end in this many seconds is ended by an alarm; 0: none.
  unsigned within_seconds = 0;
};

/// Runs the binary with `args` in `cwd`, standard input from `input`, TERM removed; output
/// goes through files in a folder of its own.
inline FilterRun RunFilter(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input = "", const FilterRunSetup& setup = {}) {
  const TempDir io;
  WriteFile(io / "in", input);
  const std::string binary = BinaryPath();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open((io / "in").c_str(), O_RDONLY);
    if (setup.piped_input) {
      int fds[2];
      if (::pipe(fds) != 0) ::_exit(127);
      if (::fork() == 0) {
        ::close(fds[0]);
        WriteFile("/dev/fd/" + std::to_string(fds[1]), input);
        ::_exit(0);
      }
      ::close(fds[1]);
      ::close(in);
      in = fds[0];
    }
    const int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : setup.environment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // The exec keeps the alarm.
    if (setup.within_seconds != 0) ::alarm(setup.within_seconds);
    ExecIn(binary, args, cwd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  FilterRun r;
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

/// As RunFilter, ended by an alarm when it does not end within `within_seconds`.
inline FilterRun RunFilter(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input, unsigned within_seconds) {
  FilterRunSetup setup;
  setup.within_seconds = within_seconds;
  return RunFilter(args, cwd, input, setup);
}

}  // namespace dialsift::support
