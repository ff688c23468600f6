// The number rule on arbitrary lines: the numbers it finds are numbers wherever they stand,
// one after another, and every query, however it narrows its reading of the line, answers
// as the numbers found in the whole line say. The whole-word rule against a reference that
// tries every occurrence. The line lies in a buffer of its exact size, so a read outside it
// is a finding.
//
// Input: 3 bytes of area code, 3 of exchange (each taken as a digit), the word's length,
// then the word and the line.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "search/hit_rules.h"
#include "search/number_rule.h"
#include "search/number_search.h"
#include "text/short_text.h"

namespace {

using dialsift::PhoneNumber;
using dialsift::fuzz::Check;
using dialsift::fuzz::ExactCopy;

bool SameDigits(const PhoneNumber& a, const PhoneNumber& b) {
  return a.AreaCode() == b.AreaCode() && a.Exchange() == b.Exchange() && a.Four() == b.Four();
}

bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || b == '_' || std::isalnum(b) != 0;
}

bool WholeWord(std::string_view line, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t at = 0; at + word.size() <= line.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; same && i < word.size(); ++i) {
      same = dialsift::UpperCaseByte(line[at + i]) == word[i];
    }
    const std::size_t end = at + word.size();
    if (same && (at == 0 || !IsWordByte(line[at - 1])) &&
        (end == line.size() || !IsWordByte(line[end]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string code(3, '0');
  std::string exchange(3, '0');
  for (int i = 0; i < 3; ++i) {
    code[i] = static_cast<char>('0' + data[i] % 10);
    exchange[i] = static_cast<char>('0' + data[3 + i] % 10);
  }
  const std::string_view rest = all.substr(7);
  const std::size_t word_size = data[6] % 8 < rest.size() ? data[6] % 8 : 0;
  const ExactCopy line(rest.substr(word_size, 255));
  const std::string word(dialsift::UpperCaseText(rest.substr(0, word_size)).View());
  const std::string_view l = line.View();

  std::vector<PhoneNumber> found;
  dialsift::ForEachPhoneNumber(l, [&](const PhoneNumber& n) {
    Check(n.begin < n.end && n.end <= l.size(), "a number lies within the line");
    Check(found.empty() || found.back().end <= n.begin, "numbers come in order, apart");
    const auto alone = dialsift::ParsePhoneNumber(l.substr(n.begin, n.end - n.begin));
    Check(alone && SameDigits(*alone, n), "a number found is the same number alone");
    found.push_back(n);
    return true;
  });

  std::vector<std::string> codes = {code};
  for (const PhoneNumber& n : found) {
    if (n.has_area) codes.emplace_back(n.AreaCode());
  }
  const dialsift::ShortText local_exchange(exchange);
  for (const std::string& c : codes) {
    bool with_area = false;
    bool local = false;
    bool local_any = false;
    for (const PhoneNumber& n : found) {
      with_area = with_area || n.AreaCode() == c;
      local = local || (n.AreaCode() == c && n.Exchange() == exchange);
      local_any = local_any || n.Exchange() == exchange;
    }
    const dialsift::NumberQuery area = dialsift::AreaCodeQuery(c);
    Check(dialsift::IsNumberLineHit(l, area) == with_area, "--area as the numbers found");
    Check(dialsift::IsNumberLineHit(l, area, l.find(c)) == with_area,
          "--area from its first occurrence as the numbers found");
    Check(dialsift::IsNumberLineHit(l, dialsift::LocalQuery(c, {local_exchange}, false)) == local,
          "--local as the numbers found");
    Check(
        dialsift::IsNumberLineHit(l, dialsift::LocalQuery(c, {local_exchange}, true)) == local_any,
        "--local --na as the numbers found");
    // -o shows the numbers with the code, each as it stands.
    std::size_t shown = 0;
    dialsift::MatchParts::OfNumbers(area).ForEach(l, [&](std::string_view part) {
      const auto n = dialsift::ParsePhoneNumber(part);
      Check(n && n->AreaCode() == c, "-o shows a number with the area code");
      ++shown;
    });
    std::size_t with_code = 0;
    for (const PhoneNumber& n : found) with_code += n.AreaCode() == c ? 1 : 0;
    Check(shown == with_code, "-o shows every number with the area code");
  }
  for (const PhoneNumber& n : found) {
    Check(dialsift::IsNumberLineHit(l, dialsift::NumberQueryFor({n})), "--number finds a number");
    PhoneNumber seven = n;
    seven.has_area = false;
    Check(dialsift::IsNumberLineHit(l, dialsift::NumberQueryFor({seven})),
          "--number finds a number by its seven digits");
  }

  if (!word.empty()) {
    const bool hit = WholeWord(l, word);
    Check(dialsift::IsWholeWordHit(l, word) == hit, "IsWholeWordHit as the reference");
    std::size_t first = std::string_view::npos;
    for (std::size_t at = 0; first == std::string_view::npos && at + word.size() <= l.size();
         ++at) {
      if (std::string(dialsift::UpperCaseText(l.substr(at, word.size())).View()) == word)
        first = at;
    }
    if (first != std::string_view::npos) {
      Check(dialsift::IsWholeWordHitAt(l, word, first) == hit,
            "IsWholeWordHitAt at the first occurrence as the reference");
    }
  }
  return 0;
}
