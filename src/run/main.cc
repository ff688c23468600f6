// The dialsift command: one job per run, chosen by the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "console/console.h"
#include "run/run.h"

namespace {

// Started with standard input, output or error closed, the run would hand those numbers to
// the files it opens, and the console would then write into a result file.
void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower numbers are open by now, so this takes `fd` itself.
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();
  const dialsift::InterruptHandlers interrupts(dialsift::RestoreTerminalAfterSignal,
                                               dialsift::ResumeTerminalAfterSignal);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto console = dialsift::MakeConsole(STDOUT_FILENO);
  return dialsift::RunProgram(*console, dialsift::CommandTailWords(arguments));
}
