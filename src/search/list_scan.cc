#include "search/list_scan.h"

namespace dialsift {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

CandidateFinder CandidateFinder::Exact(std::string_view needle) {
  CandidateFinder f;
  f.core_ = needle;
  f.BuildSieve();
  return f;
}

CandidateFinder CandidateFinder::ForText(std::string_view text) {
  CandidateFinder f;
  const std::size_t first = text.find_first_not_of(' ');
  if (first != std::string_view::npos) {
    f.core_ = text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  f.fold_case_ = true;
  f.BuildSieve();
  return f;
}

void CandidateFinder::BuildSieve() {
  // Three bytes of the key, its first, middle and last, sieve the places (for a key of up to
  // 3 bytes that is all of it). A letter is compared with its case bit set, so that either
  // case passes where case does not count.
  if (core_.empty()) return;
  const std::size_t span = core_.size() - 1;
  const std::size_t at[3] = {0, span / 2, span};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0 && at[i] == at[i - 1]) continue;
    const char c = core_[at[i]];
    const unsigned char fold = fold_case_ && IsLetter(c) ? 0x20 : 0;
    sieve_.Is(static_cast<int>(at[i]), static_cast<char>(c | fold), fold);
  }
  // The scan ends the text at a Ctrl-Z where it finds one among the places.
  if (StopsAtCtrlZ()) sieve_.StopsAt(kCtrlZ);
}

}  // namespace dialsift
