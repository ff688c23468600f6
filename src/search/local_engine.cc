#include "search/local_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/io_failure.h"
#include "search/hit_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dialsift {

namespace {

constexpr std::string_view kTemporaryName = "a temporary file";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 000 to 999 for three decimal digits, else -1.
int DigitValue(std::string_view three) {
  int n = 0;
  for (const char c : three) {
    if (!IsDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whether 3 bytes at `p` may stand in an exchange shape: every shape puts "-" or a blank
// after them, and with the home area code required a blank, "-" or ")" before them. With
// `kDigits`, only 3 decimal digits. `p` is at least 1 unless `kAnyAreaCode`, and p + 3 is in
// the line.
template <bool kAnyAreaCode, bool kDigits>
bool MayBeShaped(const char* p) {
  bool shaped = p[3] == '-' || p[3] == ' ';
  if constexpr (!kAnyAreaCode) shaped = shaped && (p[-1] == ' ' || p[-1] == '-' || p[-1] == ')');
  if constexpr (kDigits) shaped = shaped && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]);
  return shaped;
}

#if defined(__SSE2__)
// MayBeShaped for the 16 places from `p`, as bits; reads p - 1 (unless kAnyAreaCode) to
// p + 18.
template <bool kAnyAreaCode, bool kDigits>
unsigned MayBeShaped16(const char* p) {
  auto load = [p](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i after = load(3);
  __m128i shaped = _mm_or_si128(is(after, '-'), is(after, ' '));
  if constexpr (!kAnyAreaCode) {
    const __m128i before = load(-1);
    shaped = _mm_and_si128(
        shaped, _mm_or_si128(_mm_or_si128(is(before, ' '), is(before, '-')), is(before, ')')));
  }
  if constexpr (kDigits) {
    // A byte minus "0" is a digit when it is at most 9, unsigned.
    auto digit = [&](int at) {
      const __m128i d = _mm_sub_epi8(load(at), _mm_set1_epi8('0'));
      return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    };
    shaped = _mm_and_si128(shaped, _mm_and_si128(digit(0), _mm_and_si128(digit(1), digit(2))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(shaped));
}
#endif

#if defined(DIALSIFT_AVX2)
// MayBeShaped16 for 32 places; reads p - 1 (unless kAnyAreaCode) to p + 34.
template <bool kAnyAreaCode, bool kDigits>
DIALSIFT_TARGET_AVX2 unsigned MayBeShaped32(const char* p) {
  const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
  __m256i shaped = _mm256_or_si256(_mm256_cmpeq_epi8(after, _mm256_set1_epi8('-')),
                                   _mm256_cmpeq_epi8(after, _mm256_set1_epi8(' ')));
  if constexpr (!kAnyAreaCode) {
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i opens = _mm256_or_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8(' ')),
                                          _mm256_cmpeq_epi8(before, _mm256_set1_epi8('-')));
    shaped = _mm256_and_si256(
        shaped, _mm256_or_si256(opens, _mm256_cmpeq_epi8(before, _mm256_set1_epi8(')'))));
  }
  if constexpr (kDigits) {
    for (int at = 0; at < 3; ++at) {
      const __m256i d = _mm256_sub_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at)), _mm256_set1_epi8('0'));
      shaped =
          _mm256_and_si256(shaped, _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d));
    }
  }
  return static_cast<unsigned>(_mm256_movemask_epi8(shaped));
}

// ForEachShapedPlace, 32 places at a time, for a line of at least 32 places; the last in one
// more sieve that overlaps the one before, as there.
template <bool kAnyAreaCode, bool kDigits, typename Visit>
DIALSIFT_TARGET_AVX2 void ForEachShapedPlaceAvx2(std::string_view line, std::size_t first,
                                                 std::size_t last, Visit&& visit) {
  const char* const data = line.data();
  std::size_t at = first;
  for (; at + 31 <= last; at += 32) {
    for (unsigned bits = MayBeShaped32<kAnyAreaCode, kDigits>(data + at); bits != 0;
         bits &= bits - 1) {
      visit(at + static_cast<std::size_t>(__builtin_ctz(bits)));
    }
  }
  if (at > last) return;
  const std::size_t from = last - 31;
  const auto seen = static_cast<unsigned>(at - from);
  for (unsigned bits = MayBeShaped32<kAnyAreaCode, kDigits>(data + from) >> seen << seen; bits != 0;
       bits &= bits - 1) {
    visit(from + static_cast<std::size_t>(__builtin_ctz(bits)));
  }
}
#endif

// Calls `visit(at)` for each place of `line` where MayBeShaped holds, in line order; with
// kAvx2, 32 places at a time.
template <bool kAnyAreaCode, bool kDigits, bool kAvx2 = false, typename Visit>
void ForEachShapedPlace(std::string_view line, Visit&& visit) {
  constexpr std::size_t kFirst = kAnyAreaCode ? 0 : 1;  // a byte before is needed
  if (line.size() < kFirst + 4) return;
  const std::size_t last = line.size() - 4;  // a separator after is needed
  const char* const data = line.data();
  std::size_t at = kFirst;
#if defined(DIALSIFT_AVX2)
  if constexpr (kAvx2) {
    if (last >= kFirst + 31) {
      ForEachShapedPlaceAvx2<kAnyAreaCode, kDigits>(line, kFirst, last, visit);
      return;
    }
  }
#endif
#if defined(__SSE2__)
  constexpr std::size_t kWidth = 16;
  if (last >= kFirst + kWidth - 1) {
    auto visit_bits = [&](std::size_t from, unsigned bits) {
      for (; bits != 0; bits &= bits - 1) {
        visit(from + static_cast<std::size_t>(__builtin_ctz(bits)));
      }
    };
    for (; at + kWidth - 1 <= last; at += kWidth) {
      visit_bits(at, MayBeShaped16<kAnyAreaCode, kDigits>(data + at));
    }
    // The last places in one more sieve that overlaps the one before; its places already
    // seen are dropped.
    if (at <= last) {
      const std::size_t from = last - (kWidth - 1);
      const auto seen = static_cast<unsigned>(at - from);
      visit_bits(from, MayBeShaped16<kAnyAreaCode, kDigits>(data + from) >> seen << seen);
    }
    return;
  }
#endif
  for (; at <= last; ++at) {
    if (MayBeShaped<kAnyAreaCode, kDigits>(data + at)) visit(at);
  }
}

}  // namespace

ExchangeMatcher::ExchangeMatcher(const std::vector<ShortText>& exchanges,
                                 std::string_view area_code, bool any_area_code, ScanPath path)
    : area_code_(area_code),
      group_count_(exchanges.size()),
      any_area_code_(any_area_code),
      path_(path) {
  std::map<std::string_view, std::uint32_t> ids;
  std::vector<std::vector<std::uint32_t>> groups_of;
  for (std::size_t group = 0; group < exchanges.size(); ++group) {
    const std::string_view code = exchanges[group].View();
    const auto [it, added] = ids.try_emplace(code, static_cast<std::uint32_t>(codes_.size()));
    if (added) {
      codes_.emplace_back(code);
      groups_of.emplace_back();
    }
    groups_of[it->second].push_back(static_cast<std::uint32_t>(group));
  }
  for (std::uint32_t id = 0; id < codes_.size(); ++id) {
    const std::string_view code = codes_[id];
    group_start_.push_back(static_cast<std::uint32_t>(groups_.size()));
    groups_.insert(groups_.end(), groups_of[id].begin(), groups_of[id].end());
    if (code.size() != 3) {
      unindexed_.push_back(id);
      continue;
    }
    may_end_[static_cast<unsigned char>(code.back())] = true;
    if (const int n = DigitValue(code); n >= 0) {
      digit_[static_cast<std::size_t>(n)] = id + 1;
    } else {
      other3_.push_back(id);
      all_digits_ = false;
    }
  }
  group_start_.push_back(static_cast<std::uint32_t>(groups_.size()));
  indexed_ = codes_.size() > unindexed_.size();
  found_.assign(codes_.size(), 0);
  hits_.reserve(codes_.size());
}

void ExchangeMatcher::ConsiderAt(std::uint32_t code, std::string_view line, std::size_t at) {
  if (found_[code] == line_number_) return;
  if (IsExchangeHitAt(line, codes_[code], at, any_area_code_)) {
    found_[code] = line_number_;
    hits_.push_back(code);
  }
}

void ExchangeMatcher::Consider(std::uint32_t code, std::string_view line) {
  if (IsExchangeHit(line, codes_[code], area_code_, any_area_code_)) hits_.push_back(code);
}

void ExchangeMatcher::FindShaped3(std::string_view line) {
  const char* const data = line.data();
  // Three digits are the usual exchange: one look-up in a table of 1000. Whether the digits
  // spell an exchange is a toss-up, so the places that do are gathered without a branch,
  // then tried.
  if (places_.size() < line.size()) places_.resize(line.size());
  std::size_t found = 0;
  auto digits = [&](std::size_t at) {
    const char* const p = data + at;
    const int n = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    const std::uint32_t code = digit_[static_cast<std::size_t>(n)];
    places_[found] = Place{code - 1, static_cast<std::uint32_t>(at)};
    found += code != 0;
  };
  // Any 3 bytes: the digits' table, else the few codes with "+", "-", "$" or hex letters.
  auto any = [&](std::size_t at) {
    const std::string_view three = line.substr(at, 3);
    if (!may_end_[static_cast<unsigned char>(three[2])]) return;
    if (const int n = DigitValue(three); n >= 0) {
      if (const std::uint32_t code = digit_[static_cast<std::size_t>(n)]; code != 0) {
        ConsiderAt(code - 1, line, at);
      }
      return;
    }
    for (const std::uint32_t code : other3_) {
      if (codes_[code] == three) ConsiderAt(code, line, at);
    }
  };
  auto each = [&]<bool kAvx2>() {
    if (any_area_code_) {
      all_digits_ ? ForEachShapedPlace<true, true, kAvx2>(line, digits)
                  : ForEachShapedPlace<true, false, kAvx2>(line, any);
    } else {
      all_digits_ ? ForEachShapedPlace<false, true, kAvx2>(line, digits)
                  : ForEachShapedPlace<false, false, kAvx2>(line, any);
    }
  };
  path_ == ScanPath::kAvx2 ? each.operator()<true>() : each.operator()<false>();
  for (std::size_t i = 0; i < found; ++i) ConsiderAt(places_[i].code, line, places_[i].at);
}

std::span<const std::uint32_t> ExchangeMatcher::HitCodes(std::string_view line) {
  hits_.clear();
  if (!HasRequiredAreaCode(line, area_code_, any_area_code_)) return {};
  ++line_number_;
  if (indexed_) FindShaped3(line);
  for (const std::uint32_t code : unindexed_) Consider(code, line);
  return hits_;
}

namespace {

// A line is held as its number in the list and its length, each 7 bits a byte with the top
// bit saying more follow, then its bytes.
constexpr std::size_t kMaxNumberBytes = 10;
constexpr std::size_t kMaxHeaderBytes = 2 * kMaxNumberBytes;

std::size_t NumberBytes(std::uint64_t n) {
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

std::size_t PutNumber(char* to, std::uint64_t n) {
  std::size_t bytes = 0;
  for (; n >= 0x80; n >>= 7) to[bytes++] = static_cast<char>((n & 0x7F) | 0x80);
  to[bytes++] = static_cast<char>(n);
  return bytes;
}

// The number at `p` and the bytes it takes, or false when `have` bytes do not hold all of it.
bool GetNumber(const char* p, std::size_t have, std::uint64_t& n, std::size_t& bytes) {
  n = 0;
  for (std::size_t i = 0; i < have && i < kMaxNumberBytes; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      bytes = i + 1;
      return true;
    }
  }
  return false;
}

std::size_t HeaderBytes(std::uint64_t line_number, std::size_t length) {
  return NumberBytes(line_number) + NumberBytes(length);
}

// A held line's number, its length and the bytes they take, or false when `have` bytes do
// not hold them.
bool GetHeader(const char* p, std::size_t have, std::uint64_t& line_number, std::size_t& length,
               std::size_t& header) {
  std::size_t first = 0;
  std::size_t second = 0;
  std::uint64_t n = 0;
  if (!GetNumber(p, have, line_number, first) || !GetNumber(p + first, have - first, n, second)) {
    return false;
  }
  length = static_cast<std::size_t>(n);
  header = first + second;
  return true;
}

// An entry takes 8 bytes, and 4 more when the entries are sorted by group.
constexpr std::size_t kEntryBytes = 8;
constexpr std::size_t kSortedBytes = 4;

std::uint32_t Load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Store32(char* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

std::size_t AlignUp4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// How many lines ahead to ask for while handing out lines in group order, which jumps about
// the arena: enough to overlap the waits for memory.
constexpr std::size_t kPrefetchAhead = 16;

// Offsets in memory are 32 bits; the bound is kept far below that.
constexpr std::size_t kMaxHeld = std::size_t{1} << 30;

// Reading and writing the temporary file go through a buffer of this size.
constexpr std::size_t kIoBlock = std::size_t{64} << 10;

// An unnamed file: gone when closed, however the program ends.
int OpenTemporary() {
  const char* const tmpdir = std::getenv("TMPDIR");
  int first_error = 0;
  for (const char* dir : {tmpdir, "/tmp"}) {
    if (dir == nullptr || *dir == '\0') continue;
#if defined(O_TMPFILE)
    if (const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return fd;
    if (first_error == 0) first_error = errno;
#endif
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = std::string(dir) + "/dialsift-XXXXXX";
    if (const int fd = ::mkostemp(name.data(), O_CLOEXEC); fd >= 0) {
      ::unlink(name.c_str());
      return fd;
    }
    if (first_error == 0) first_error = errno;
  }
  throw MakeIoFailure(first_error, "create of", kTemporaryName);
}

}  // namespace

ExchangeGroups::ExchangeGroups(std::size_t held_bytes)
    : arena_size_(std::clamp<std::size_t>(held_bytes, 1, kMaxHeld)) {
  arena_.reset(new char[arena_size_]);
}

ExchangeGroups::~ExchangeGroups() {
  if (fd_ >= 0) ::close(fd_);
}

ExchangeGroups::HeldRecord ExchangeGroups::Held(std::uint32_t at) const {
  std::uint64_t line_number = 0;
  std::size_t length = 0;
  std::size_t header = 0;
  GetHeader(arena_.get() + at, kMaxHeaderBytes, line_number, length, header);
  return {{arena_.get() + at + header, length}, line_number};
}

void ExchangeGroups::Add(std::size_t group, std::string_view line, std::uint64_t line_number) {
  empty_ = false;
  groups_ = std::max(groups_, group + 1);
  // The line hit another group too: it is held already.
  bool again = last_line_ != kNone && last_number_ == line_number;
  const std::size_t record = HeaderBytes(line_number, line.size()) + line.size();
  auto fits = [&] {
    const std::size_t lines = lines_end_ + (again ? 0 : record);
    return AlignUp4(lines) + (entries_ + 1) * (kEntryBytes + kSortedBytes) <= arena_size_;
  };
  if (!fits()) {
    if (entries_ > 0) Spill();
    again = false;
    if (!fits()) {
      // One line longer than the bound: memory grows for it alone.
      arena_size_ = AlignUp4(record) + kEntryBytes + kSortedBytes;
      arena_.reset(new char[arena_size_]);
    }
  }
  char* const arena = arena_.get();
  if (!again) {
    last_line_ = static_cast<std::uint32_t>(lines_end_);
    last_number_ = line_number;
    lines_end_ += PutNumber(arena + lines_end_, line_number);
    lines_end_ += PutNumber(arena + lines_end_, line.size());
    if (!line.empty()) std::memcpy(arena + lines_end_, line.data(), line.size());
    lines_end_ += line.size();
  }
  ++entries_;
  char* const entry = arena + arena_size_ - entries_ * kEntryBytes;
  Store32(entry, static_cast<std::uint32_t>(group));
  Store32(entry + 4, last_line_);
}

void ExchangeGroups::SortHeld() {
  // A counting sort, which keeps list order within each group: the lines' places go between
  // the lines and the entries, where Add left room for them.
  char* const arena = arena_.get();
  char* const sorted = arena + AlignUp4(lines_end_);
  starts_.assign(groups_ + 1, 0);
  for (std::size_t i = 1; i <= entries_; ++i) {
    ++starts_[Load32(arena + arena_size_ - i * kEntryBytes) + 1];
  }
  for (std::size_t g = 1; g <= groups_; ++g) starts_[g] += starts_[g - 1];
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t i = 1; i <= entries_; ++i) {
    const char* const entry = arena + arena_size_ - i * kEntryBytes;
    Store32(sorted + kSortedBytes * next[Load32(entry)]++, Load32(entry + 4));
  }
}

// Calls `visit(line)` for the held lines of `group`, in list order; SortHeld has run.
template <typename Visit>
void ExchangeGroups::ForEachHeld(std::size_t group, Visit&& visit) const {
  if (group + 1 >= starts_.size()) return;
  const char* const arena = arena_.get();
  const char* const sorted = arena + AlignUp4(lines_end_);
  const std::size_t end = starts_[group + 1];
  for (std::size_t k = starts_[group]; k < end; ++k) {
    if (k + kPrefetchAhead < end) {
      __builtin_prefetch(arena + Load32(sorted + kSortedBytes * (k + kPrefetchAhead)));
    }
    visit(Load32(sorted + kSortedBytes * k));
  }
}

void ExchangeGroups::Spill() {
  if (fd_ < 0) {
    fd_ = OpenTemporary();
    io_.resize(kIoBlock);
  }
  SortHeld();
  std::vector<Segment>& run = runs_.emplace_back();
  for (std::size_t group = 0; group < groups_; ++group) {
    if (starts_[group] == starts_[group + 1]) continue;
    Segment& segment = run.emplace_back(Segment{group, file_size_ + io_used_, 0});
    ForEachHeld(group, [&](std::uint32_t at) {
      const std::string_view line = Held(at).line;
      const std::size_t size =
          static_cast<std::size_t>(line.data() + line.size() - (arena_.get() + at));
      Write(arena_.get() + at, size);
      segment.size += size;
    });
  }
  FlushWrites();
  lines_end_ = 0;
  entries_ = 0;
  last_line_ = kNone;
}

void ExchangeGroups::Write(const char* data, std::size_t size) {
  if (io_used_ + size > io_.size()) FlushWrites();
  if (size > io_.size()) io_.resize(size);
  std::memcpy(io_.data() + io_used_, data, size);
  io_used_ += size;
}

void ExchangeGroups::FlushWrites() {
  const char* data = io_.data();
  while (io_used_ > 0) {
    const ssize_t n = ::write(fd_, data, io_used_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw MakeIoFailure(n < 0 ? errno : ENOSPC, "write to", kTemporaryName);
    data += n;
    io_used_ -= static_cast<std::size_t>(n);
    file_size_ += static_cast<std::uint64_t>(n);
  }
}

void ExchangeGroups::ReadAt(std::uint64_t offset, char* to, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd_, to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Nothing where this search wrote: the file was cut short behind its back.
    if (n <= 0) throw MakeIoFailure(n < 0 ? errno : EIO, "read from", kTemporaryName);
    to += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

void ExchangeGroups::ForEachLine(void* context, LineVisit visit) {
  SortHeld();
  std::vector<std::size_t> next_segment(runs_.size(), 0);
  for (std::size_t group = 0; group < groups_; ++group) {
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      if (next_segment[r] == runs_[r].size() || runs_[r][next_segment[r]].group != group) continue;
      const Segment& segment = runs_[r][next_segment[r]++];
      // io_ holds `have` bytes from `from`: whole lines, then maybe the start of one.
      std::uint64_t offset = segment.offset;
      const std::uint64_t end = segment.offset + segment.size;
      std::size_t from = 0;
      std::size_t have = 0;
      for (;;) {
        std::uint64_t line_number = 0;
        std::size_t length = 0;
        std::size_t header = 0;
        const bool known = GetHeader(io_.data() + from, have, line_number, length, header);
        if (known && header + length <= have) {
          if (!visit(context, group, std::string_view(io_.data() + from + header, length),
                     line_number)) {
            return;
          }
          from += header + length;
          have -= header + length;
          continue;
        }
        if (offset == end) {
          if (have == 0) break;
          throw MakeIoFailure(EIO, "read from", kTemporaryName);
        }
        std::memmove(io_.data(), io_.data() + from, have);
        from = 0;
        if (known && header + length > io_.size()) io_.resize(header + length);
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(io_.size() - have, end - offset));
        ReadAt(offset, io_.data() + have, want);
        offset += want;
        have += want;
      }
    }
    bool go_on = true;
    ForEachHeld(group, [&](std::uint32_t at) {
      if (!go_on) return;
      const HeldRecord held = Held(at);
      go_on = visit(context, group, held.line, held.line_number);
    });
    if (!go_on) return;
  }
}

}  // namespace dialsift
