// The dialsift command: one job per run, chosen by the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "console/console.h"
#include "console/progress_line.h"
#include "run/filter_command.h"
#include "run/filter_run.h"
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

// Both faces a run may show on a terminal: the console's, and the filter form's progress line.
void RestoreAfterSignal() {
  dialsift::RestoreTerminalAfterSignal();
  dialsift::EraseProgressLineAfterSignal();
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();
  const dialsift::InterruptHandlers interrupts(RestoreAfterSignal,
                                               dialsift::ResumeTerminalAfterSignal);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> words;
  if (dialsift::IsFilterForm(arguments)) {
    const dialsift::FilterParse parse = dialsift::ParseFilterCommand(arguments);
    if (const auto* command = std::get_if<dialsift::FilterCommand>(&parse)) {
      return dialsift::RunFilter(*command);
    }
    if (const auto* error = std::get_if<dialsift::FilterUsageError>(&parse)) {
      return dialsift::RefuseFilterCommand(*error);
    }
    // --help and --version show what they show alone.
    words = {std::holds_alternative<dialsift::FilterHelp>(parse) ? "--help" : "--version"};
  } else {
    words = dialsift::CommandTailWords(arguments);
  }
  const auto console = dialsift::MakeConsole(STDOUT_FILENO);
  return dialsift::RunProgram(*console, words);
}
