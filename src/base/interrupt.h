// Interrupts: SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the terminal, remove a temporary
// file the run is writing, and end the process by the signal, so the shell sees it.
#pragma once

#include <signal.h>

namespace dialsift {

/// Installs the interrupt handlers for its lifetime; a signal already ignored stays ignored.
/// SIGXFSZ is ignored meanwhile, so a write past a file-size limit fails with EFBIG.
class InterruptHandlers {
 public:
  /// `restore_terminal`, called first in the handler, must be async-signal-safe.
  explicit InterruptHandlers(void (*restore_terminal)());
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

/// Names the temporary file an interrupt must remove (copied), or none with nullptr. A name
/// of 4,096 bytes or more is not registered. Register before creating the file: removing
/// one not yet made is harmless.
void SetInterruptTempFile(const char* path);

/// Holds the interrupts back for its lifetime, so that a file made meanwhile is registered
/// with SetInterruptTempFile before a handler can run.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace dialsift
