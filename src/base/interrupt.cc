#include "base/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace dialsift {

namespace {

// Written only with the signals held, so the handler never sees half a name.
char temp_file[4096];
void (*restore)() = nullptr;
void (*resume)() = nullptr;

// The signals taken over, and what each was before.
constexpr int kTaken[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGTSTP,
                          SIGTTIN, SIGTTOU, SIGCONT, SIGPIPE, SIGXFSZ};
struct sigaction previous[std::size(kTaken)];

// The interrupt and stop signals, which no handler lets in while it runs: each handler's
// work on the terminal and the temporary is done whole.
sigset_t InterruptAndStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kInterruptSignals) sigaddset(&set, sig);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// Only async-signal-safe calls in the handlers.
extern "C" void OnInterrupt(int sig) {
  if (restore != nullptr) restore();
  if (temp_file[0] != '\0') ::unlink(temp_file);
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered, by the default action, once this handler returns
}

extern "C" void OnStop(int sig) {
  const int saved_errno = errno;
  if (restore != nullptr) restore();
  // Stop by the default action, then take the signal back for the next time.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction mine {};
  ::sigaction(sig, &stop, &mine);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::raise(sig);                                // held while this handler runs
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);  // stops here until continued
  ::sigprocmask(SIG_BLOCK, &just, nullptr);
  ::sigaction(sig, &mine, nullptr);
  // SIGCONT has taken the terminal back by now, but a group with no parent outside it is
  // not stopped and gets no SIGCONT.
  if (resume != nullptr) resume();
  errno = saved_errno;
}

extern "C" void OnContinue(int) {
  const int saved_errno = errno;
  if (resume != nullptr) resume();
  errno = saved_errno;
}

}  // namespace

InterruptHandlers::InterruptHandlers(void (*restore_terminal)(), void (*resume_terminal)()) {
  restore = restore_terminal;
  resume = resume_terminal;
  const sigset_t held = InterruptAndStopSignals();
  for (std::size_t i = 0; i < std::size(kTaken); ++i) {
    const int sig = kTaken[i];
    ::sigaction(sig, nullptr, &previous[i]);
    struct sigaction action {};
    action.sa_mask = held;
    if (sig == SIGPIPE || sig == SIGXFSZ) {
      // A console nobody reads, or a write past a file-size limit, then fails as a write
      // (EPIPE, EFBIG): the console goes on without its reader, a result ends the run as
      // a full disk does, temporary removed, rather than the signal killing it mid-write.
      action.sa_handler = SIG_IGN;
    } else if (previous[i].sa_handler == SIG_IGN) {
      // A signal ignored from the start (nohup, a background job of a script) stays
      // ignored: whoever started the run asked it to outlive that signal.
      continue;
    } else if (sig == SIGCONT) {
      action.sa_handler = OnContinue;
      action.sa_flags = SA_RESTART;
    } else if (std::find(std::begin(kStopSignals), std::end(kStopSignals), sig) !=
               std::end(kStopSignals)) {
      action.sa_handler = OnStop;
      action.sa_flags = SA_RESTART;
    } else {
      action.sa_handler = OnInterrupt;
      sigaddset(&action.sa_mask, SIGCONT);
    }
    ::sigaction(sig, &action, nullptr);
  }
}

InterruptHandlers::~InterruptHandlers() {
  for (std::size_t i = std::size(kTaken); i-- > 0;) ::sigaction(kTaken[i], &previous[i], nullptr);
  restore = nullptr;
  resume = nullptr;
}

sigset_t HeldSignalSet() {
  sigset_t set = InterruptAndStopSignals();
  sigaddset(&set, SIGCONT);
  return set;
}

HeldSignals::HeldSignals() {
  const sigset_t set = HeldSignalSet();
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

HeldSignals::~HeldSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void HoldInterruptsToExit() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kInterruptSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void SetInterruptTempFile(const char* path) {
  const HeldSignals held;
  // A cut name could remove another file: a name too long is not registered at all.
  const std::size_t length = path == nullptr ? 0 : std::strlen(path);
  if (path == nullptr || length >= sizeof temp_file) {
    temp_file[0] = '\0';
  } else {
    std::memcpy(temp_file, path, length + 1);
  }
}

}  // namespace dialsift
