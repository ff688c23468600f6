// Runs of bytes for the tests of line-end counting: runs of one line end, of CR LF pairs cut
// at either byte, and runs of every length over CR, LF and two letters, so that pairs fall at
// every place of a vector and the counters are summed more than once.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace dialsift::support {

/// The runs, the same on every call.
inline std::vector<std::string> LineEndRuns() {
  std::vector<std::string> runs = {"", std::string(5000, '\n'), std::string(5000, '\r'),
                                   std::string(4097, 'a') + "\r"};
  std::string pairs;
  while (pairs.size() < 9000) pairs += "\r\n";
  runs.push_back(pairs);
  runs.push_back(pairs.substr(1));
  std::mt19937 rng(10);
  const char bytes[] = {'\r', '\n', 'a', 'b'};
  for (int n = 0; n < 3000; ++n) {
    std::string run(rng() % (n < 2000 ? 100 : 20000), 'a');
    for (char& c : run) c = bytes[rng() % 4];
    runs.push_back(run);
  }
  return runs;
}

}  // namespace dialsift::support
