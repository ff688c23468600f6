#include "run/command.h"

#include <string_view>

namespace dialsift {

namespace {

// Words are maximal runs of bytes above the blank.
void SplitWords(std::string_view tail, std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    const std::size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
}

// The text search's key: the second word, bounded as any key with its opening quote, less
// that quote, then every further word, one blank between, the whole bounded again and
// upper-cased; a closing quote asks for a whole word.
TextJob AssembleText(const std::vector<std::string>& words) {
  std::string joined(ShortText(words[1]).View().substr(1));
  for (std::size_t n = 2; n < words.size(); ++n) {
    joined += ' ';
    joined += words[n];
  }
  const ShortText key = UpperCaseText(joined);
  std::string_view text = key.View();
  TextJob job;
  job.word_mode = text.ends_with('"');
  if (job.word_mode) text.remove_suffix(1);
  job.text = ShortText(text);
  return job;
}

}  // namespace

std::vector<std::string> CommandTailWords(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  if (arguments.empty()) return words;
  std::size_t rest = 0;
  // A POSIX file name may hold blanks, so a first argument is one word as the shell gave it.
  if (!arguments[0].empty()) {
    words.push_back(arguments[0]);
    rest = 1;
  }
  std::string tail;
  for (std::size_t i = rest; i < arguments.size(); ++i) {
    if (i > rest) tail += ' ';
    tail += arguments[i];
  }
  SplitWords(tail, words);
  return words;
}

Command ParseCommand(const std::vector<std::string>& words) {
  if (words.empty()) return UsageCommand{};
  if (words.size() == 1) {
    if (words[0] == "--help") return HelpCommand{};
    if (words[0] == "--version") return VersionCommand{};
    if (words[0].front() == '-') {
      return ExchangeCheckCommand{ShortText(UpperCaseText(words[0]).View().substr(1))};
    }
    return SearchCommand{words[0], LocalJob{false}};
  }
  const ShortText second = UpperCaseText(words[1]);
  if (second.View().starts_with('"')) return SearchCommand{words[0], AssembleText(words)};
  if (IsNumeric(second.View())) return SearchCommand{words[0], AreaCodeJob{second}};
  if (second.View() == "NA") return SearchCommand{words[0], LocalJob{true}};
  return WrongSyntaxCommand{};
}

}  // namespace dialsift
