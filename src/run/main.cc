// The dialsift command: one job per run, chosen by the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "base/interrupt.h"
#include "console/console.h"
#include "console/progress_line.h"
#include "pool/thread_memory.h"
#include "run/filter_command.h"
#include "run/filter_run.h"
#include "run/run.h"

namespace {

// Started with standard input, output or error closed, the run would hand those numbers to
// the files it opens, and the console would then write into a result file. /dev/null takes
// the number. The classic form's console may be closed: it writes into /dev/null. The filter
// form's output is its work, so there /dev/null is opened the other way round: reading a
// closed standard input and writing a closed standard output then fail with EBADF, as they
// would on the closed descriptor, and the run says so.
void OpenClosedStandardStreams(bool filter_form) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const bool reads = fd == STDIN_FILENO;
    const bool fails_as_closed = filter_form && fd != STDERR_FILENO;
    // The lower numbers are open by now, so this takes `fd` itself.
    dialsift::Descriptor null_fd(
        ::open("/dev/null", reads != fails_as_closed ? O_RDONLY : O_WRONLY));
    if (null_fd.Get() == fd) {
      null_fd.Release();
    } else if (null_fd.IsOpen()) {
      ::dup2(null_fd.Get(), fd);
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
  dialsift::BoundThreadMemory();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool filter_form = dialsift::IsFilterForm(arguments);
  OpenClosedStandardStreams(filter_form);
  const dialsift::InterruptHandlers interrupts(RestoreAfterSignal,
                                               dialsift::ResumeTerminalAfterSignal);
  std::vector<std::string> words;
  if (filter_form) {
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
