// The local search's hit rule written from its wording alone, for the tests of the engine
// that decides it faster.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "search/hit_rules.h"
#include "text/short_text.h"

namespace dialsift::support {

/// The rule with the home area code required, or with any ("NA").
inline ExchangeRule RuleOf(bool any_area_code) {
  return any_area_code ? ExchangeRule::WithAnyAreaCode() : ExchangeRule::WithHomeAreaCode();
}

/// Whether exchange `x` hits `line`: the shapes as texts found with FindText, and the line
/// number read after the first occurrence of the exchange.
inline bool ReferenceHit(std::string_view line, const std::string& x, const std::string& area_code,
                         bool any_area_code) {
  if (!any_area_code && FindText(area_code, line) == 0) return false;
  const int first = FindText(x, line);
  if (first == 0) return false;
  std::vector<std::string> shapes = {"-" + x + "-", " " + x + "-", " " + x + " ", ")" + x + "-"};
  if (any_area_code) {
    shapes.push_back(x + "-");
    shapes.push_back(x + " ");
  }
  const bool shaped = std::any_of(shapes.begin(), shapes.end(), [&](const std::string& shape) {
    return FindText(shape, line) != 0;
  });
  return shaped && IsNumeric(CopyText(line, first + 4, 4).View());
}

}  // namespace dialsift::support
