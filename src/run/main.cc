// The dialsift command: one job per run, chosen by the command line.
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "run/interrupt.h"
#include "run/run.h"

int main(int argc, char** argv) {
  const dialsift::InterruptHandlers interrupts;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto console = dialsift::MakeConsole(STDOUT_FILENO);
  return dialsift::RunProgram(*console, dialsift::CommandTailWords(arguments));
}
