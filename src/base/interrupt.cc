#include "base/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

namespace dialsift {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written only with the signals blocked, so the handler never sees half a name.
char temp_file[4096];
void (*restore)() = nullptr;
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
struct sigaction previous_file_size;

// Only async-signal-safe calls from here on.
extern "C" void OnInterrupt(int sig) {
  if (restore != nullptr) restore();
  if (temp_file[0] != '\0') ::unlink(temp_file);
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered, by the default action, once this handler returns
}

void BlockSignals(sigset_t& old) {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, &old);
}

}  // namespace

InterruptHandlers::InterruptHandlers(void (*restore_terminal)()) {
  restore = restore_terminal;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous[i]);
    // A signal ignored from the start (nohup, a background job of a script) stays ignored:
    // whoever started the run asked it to outlive that signal.
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
  // Past a file-size limit a write then fails with EFBIG, which ends the run as a full disk
  // does, temporary removed, rather than the signal killing it mid-write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &previous_file_size);
}

InterruptHandlers::~InterruptHandlers() {
  ::sigaction(SIGXFSZ, &previous_file_size, nullptr);
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &previous[i], nullptr);
}

InterruptsHeld::InterruptsHeld() { BlockSignals(old_); }

InterruptsHeld::~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void SetInterruptTempFile(const char* path) {
  sigset_t old;
  BlockSignals(old);
  // A cut name could remove another file: a name too long is not registered at all.
  const std::size_t length = path == nullptr ? 0 : std::strlen(path);
  if (path == nullptr || length >= sizeof temp_file) {
    temp_file[0] = '\0';
  } else {
    std::memcpy(temp_file, path, length + 1);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace dialsift
