// The run's signal handlers, each case in a child of its own: what every signal is set to, an
// interrupt that removes the temporary and ends the process by the signal, and a stop that
// restores the terminal, stops, and takes the terminal back once continued.
#include "base/interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::FileExists;
using support::InChild;
using support::TempDir;

// What `sig` is set to: "default", "ignored" or "handled".
std::string Disposition(int sig) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return now.sa_handler == SIG_DFL ? "default" : now.sa_handler == SIG_IGN ? "ignored" : "handled";
}

struct SignalCase {
  int sig;
  const char* if_default;  // while the handlers live, when the signal started at its default
  const char* if_ignored;  // the same, when it started ignored
};
const SignalCase kSignalCases[] = {
    {SIGINT, "handled", "ignored"},  {SIGTERM, "handled", "ignored"},
    {SIGHUP, "handled", "ignored"},  {SIGQUIT, "handled", "ignored"},
    {SIGTSTP, "handled", "ignored"}, {SIGTTIN, "handled", "ignored"},
    {SIGTTOU, "handled", "ignored"}, {SIGCONT, "handled", "ignored"},
    {SIGPIPE, "ignored", "ignored"}, {SIGXFSZ, "ignored", "ignored"},
};

// Each signal handled or ignored while the handlers live, as it was before and after: one
// ignored from the start stays ignored.
TEST(InterruptHandlersTest, TakeEachSignalForTheirLifetimeOnly) {
  for (const bool ignored : {false, true}) {
    const std::string report = InChild([ignored] {
      for (const SignalCase& c : kSignalCases) ::signal(c.sig, ignored ? SIG_IGN : SIG_DFL);
      std::string seen;
      {
        const InterruptHandlers handlers(nullptr);
        for (const SignalCase& c : kSignalCases) {
          seen += std::string(strsignal(c.sig)) + " " + Disposition(c.sig) + "; ";
        }
      }
      for (const SignalCase& c : kSignalCases) {
        if (Disposition(c.sig) != (ignored ? "ignored" : "default")) {
          seen += std::string(strsignal(c.sig)) + " not given back; ";
        }
      }
      return seen;
    });
    std::string expected;
    for (const SignalCase& c : kSignalCases) {
      expected +=
          std::string(strsignal(c.sig)) + " " + (ignored ? c.if_ignored : c.if_default) + "; ";
    }
    EXPECT_EQ(report, expected) << (ignored ? "ignored" : "default") << " from the start";
  }
}

// A pipe the hooks write their calls to, as letters: async-signal-safe and read in order.
int g_calls = -1;
void NoteRestore() {
  const int saved = errno;
  (void)!::write(g_calls, "r", 1);
  errno = saved;
}
void NoteResume() {
  const int saved = errno;
  (void)!::write(g_calls, "c", 1);
  errno = saved;
}

// What the child wrote to `fd` so far, without waiting for more.
std::string Drain(int fd) {
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// Every interrupt, with the core limit at 0 for SIGQUIT: the terminal restored, the registered
// temporary removed, and the process ended by that very signal.
TEST(InterruptHandlersTest, InterruptRestoresRemovesTheTemporaryAndEndsBySignal) {
  for (const int sig : kInterruptSignals) {
    TempDir dir;
    const std::string temp = dir / ".nj.908.tmp";
    int calls[2];
    ASSERT_EQ(::pipe2(calls, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(sig, SIG_DFL);
      g_calls = calls[1];
      const InterruptHandlers handlers(NoteRestore, NoteResume);
      SetInterruptTempFile(temp.c_str());
      support::WriteFile(temp, "half a result");
      ::raise(sig);
      ::_exit(0);
    }
    ::close(calls[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig);
    EXPECT_EQ(Drain(calls[0]), "r") << strsignal(sig);
    EXPECT_FALSE(FileExists(temp)) << strsignal(sig);
    ::close(calls[0]);
  }
}

// Every stop signal, in a process group of its own (a group with no parent outside it is not
// stopped): the terminal restored before the stop, taken back once SIGCONT came, and the
// run then goes on. Started ignored, the signal neither stops the run nor touches the terminal.
TEST(InterruptHandlersTest, StopRestoresTheTerminalThenResumesWhenContinued) {
  for (const bool ignored : {false, true}) {
    for (const int sig : kStopSignals) {
      int calls[2];
      ASSERT_EQ(::pipe2(calls, O_CLOEXEC | O_NONBLOCK), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        ::signal(sig, ignored ? SIG_IGN : SIG_DFL);
        ::signal(SIGCONT, SIG_DFL);
        g_calls = calls[1];
        const InterruptHandlers handlers(NoteRestore, NoteResume);
        ::raise(sig);
        (void)!::write(g_calls, "|went on", 8);
        ::_exit(0);
      }
      ::close(calls[1]);
      const std::string label = std::string(strsignal(sig)) + (ignored ? ", ignored" : "");
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid) << label;
      if (ignored) {
        EXPECT_TRUE(WIFEXITED(status)) << label;
        EXPECT_EQ(Drain(calls[0]), "|went on") << label;
      } else {
        ASSERT_TRUE(WIFSTOPPED(status)) << label;
        EXPECT_EQ(WSTOPSIG(status), sig) << label;
        EXPECT_EQ(Drain(calls[0]), "r") << label << ": restored before the stop";
        ::kill(pid, SIGCONT);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << label;
        EXPECT_TRUE(WIFEXITED(status)) << label;
        // Taken back by SIGCONT, and once more after the stop, which changes nothing.
        EXPECT_EQ(Drain(calls[0]), "cc|went on") << label;
      }
      ::close(calls[0]);
    }
  }
}

// A signal that comes while held waits until released, then acts.
TEST(HeldSignalsTest, HoldsAnInterruptUntilReleased) {
  TempDir dir;
  const std::string temp = dir / "temp";
  const std::string went_on = dir / "went on";
  const std::string report = InChild([&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGTERM, SIG_DFL);
      const InterruptHandlers handlers(nullptr);
      SetInterruptTempFile(temp.c_str());
      support::WriteFile(temp, "half a result");
      {
        const HeldSignals held;
        ::raise(SIGTERM);
        support::WriteFile(went_on, "");
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::string(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? "ended by SIGTERM"
                                                                          : "not ended") +
           (FileExists(went_on) ? ", went on while held" : "") +
           (FileExists(temp) ? ", temporary left" : "");
  });
  EXPECT_EQ(report, "ended by SIGTERM, went on while held");
}

}  // namespace
}  // namespace dialsift
