// The command: what a run is asked to do, parsed once from the words of the command tail and
// never changed afterwards.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "search/search.h"
#include "text/short_text.h"

namespace dialsift {

/// No arguments: the usage screen.
struct UsageCommand {};
/// "--help" alone: the usage screen and how to type the double quote on a POSIX shell.
struct HelpCommand {};
/// "--version" alone: the program's name and version, nothing else.
struct VersionCommand {};
/// A second argument that is none of the forms: "Wrong Syntax".
struct WrongSyntaxCommand {};
/// "-NNN" alone: is exchange NNN local?
struct ExchangeCheckCommand {
  /// The argument upper-cased, less its "-"; not yet checked.
  ShortText exchange;
};
/// A search of one list.
struct SearchCommand {
  /// The list file's name, as typed.
  std::string list_name;
  std::variant<AreaCodeJob, LocalJob, TextJob> job;
};

using Command = std::variant<UsageCommand, HelpCommand, VersionCommand, WrongSyntaxCommand,
                             ExchangeCheckCommand, SearchCommand>;

/// The words of the command tail from the program's arguments (argv[1] on): a non-empty
/// first argument is one word as typed; the rest are joined with blanks and split at bytes
/// 0 to 32.
std::vector<std::string> CommandTailWords(const std::vector<std::string>& arguments);

/// What the command tail `words` asks for.
Command ParseCommand(const std::vector<std::string>& words);

}  // namespace dialsift
