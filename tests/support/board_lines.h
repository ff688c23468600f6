// Lines in the shapes real BBS lists use, with the traps of the hit rules mixed in, for the
// tests that hold a search against a reference on seeded random lists.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace dialsift::support {

/// One board line (no line end): names, telephone numbers of every shape with area codes and
/// exchanges drawn from `codes` and at random, bad line numbers, now and then past 255 bytes.
inline std::string RandomBoardLine(std::mt19937& rng, const std::vector<std::string>& codes) {
  using namespace std::string_literals;
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  static const std::vector<std::string> areas = {"908", "908", "908", "201", "609", "+12"};
  static const std::vector<std::string> names = {"SOUTH JERSEY BBS",
                                                 "Night Owl",
                                                 "THE 525 CLUB",
                                                 "Node 15254",
                                                 "\xB0\xB1 PC BOARD",
                                                 "A\0B"s,
                                                 "x"};
  const std::string ac = pick(areas);
  const std::string x = rng() % 3 == 0 ? digits(3) : pick(codes);
  const std::string n = rng() % 9 == 0 ? digits(2) + "X" + digits(1) : digits(4);
  const std::vector<std::string> numbers = {
      "(" + ac + ") " + x + "-" + n, ac + "-" + x + "-" + n,       ac + " " + x + " " + n,
      "1-" + ac + "-" + x + "-" + n, "(" + ac + ")" + x + "-" + n, x + "-" + n,
      ac + "." + x + "-" + n,        ac + "/" + x + "-" + n,       x + digits(4)};
  std::string line;
  switch (rng() % 4) {
    case 0:
      line = pick(numbers) + " " + pick(names);
      break;
    case 1:
      line = pick(names) + " " + pick(numbers);
      break;
    case 2:
      line = pick(names) + " " + pick(numbers) + " " + pick(numbers);
      break;
    default:
      line = pick(names) + " " + std::to_string(rng() % 100000) + " " + pick(numbers);
      break;
  }
  if (rng() % 50 == 0) line += std::string(250, '.') + " (" + ac + ") " + x + "-" + n;
  return line;
}

}  // namespace dialsift::support
