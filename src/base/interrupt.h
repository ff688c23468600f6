// Signals for the whole run. SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the terminal, remove
// a temporary file the run is writing, and end the process by the signal, so the shell sees
// it. SIGTSTP, SIGTTIN and SIGTTOU restore the terminal and stop; SIGCONT takes the terminal
// back. SIGPIPE is ignored: a console whose reader went away sees EPIPE and the run goes on.
#pragma once

#include <signal.h>

namespace dialsift {

/// The signals that end the run once the terminal is restored and the temporary removed.
inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// The signals that stop the run once the terminal is restored.
inline constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

/// Installs the signal handlers for its lifetime; a signal already ignored stays ignored.
/// SIGPIPE and SIGXFSZ are ignored meanwhile, so a write to a pipe nobody reads fails with
/// EPIPE and one past a file-size limit with EFBIG.
class InterruptHandlers {
 public:
  /// `restore_terminal` undoes what the run changed on the terminal before the run ends or
  /// stops; `resume_terminal` takes it back once continued. Both may be null; both must be
  /// async-signal-safe and keep errno.
  explicit InterruptHandlers(void (*restore_terminal)(), void (*resume_terminal)() = nullptr);
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

/// Every signal HeldSignals holds off: the interrupt and stop signals and SIGCONT.
sigset_t HeldSignalSet();

/// Holds off every signal the handlers take, for its lifetime.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t old_;
};

/// Holds off the interrupt signals on this thread for the rest of the process: the run has
/// done its work and ends as a finished one, whatever arrives now. Threads of the run's own
/// hold every signal already.
void HoldInterruptsToExit();

/// Names the temporary file an interrupt must remove (copied), or none with nullptr. A name
/// of 4,096 bytes or more is not registered. Register before creating the file: removing
/// one not yet made is harmless.
void SetInterruptTempFile(const char* path);

}  // namespace dialsift
