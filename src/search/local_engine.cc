#include "search/local_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>

#include "search/hit_rules.h"
#include "text/io_failure.h"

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

// Whether 3 bytes at `p` stand in an exchange shape: followed by "-" or a blank, and unless
// `any_area_code` preceded by a blank, or by "-" or ")" when a "-" follows. With `digits`,
// only 3 decimal digits. `p` is at least 1 unless `any_area_code`, and p + 3 is in the line.
template <bool kAnyAreaCode, bool kDigits>
bool IsShapedPlace(const char* p) {
  const char after = p[3];
  bool shaped;
  if constexpr (kAnyAreaCode) {
    shaped = after == '-' || after == ' ';
  } else {
    const char before = p[-1];
    shaped = (before == ' ' && (after == '-' || after == ' ')) ||
             ((before == '-' || before == ')') && after == '-');
  }
  if constexpr (kDigits) shaped = shaped && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]);
  return shaped;
}

#if defined(__SSE2__)
// IsShapedPlace for the 16 places from `p`, as bits; reads p - 1 (unless kAnyAreaCode) to
// p + 18.
template <bool kAnyAreaCode, bool kDigits>
unsigned ShapedPlaces(const char* p) {
  auto load = [p](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i after = load(3);
  const __m128i dash_after = is(after, '-');
  const __m128i separator_after = _mm_or_si128(dash_after, is(after, ' '));
  __m128i shaped;
  if constexpr (kAnyAreaCode) {
    shaped = separator_after;
  } else {
    const __m128i before = load(-1);
    shaped =
        _mm_or_si128(_mm_and_si128(is(before, ' '), separator_after),
                     _mm_and_si128(_mm_or_si128(is(before, '-'), is(before, ')')), dash_after));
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

// Calls `visit(at)` for each place of `line` where 3 bytes stand in an exchange shape, in
// line order.
template <bool kAnyAreaCode, bool kDigits, typename Visit>
void ForEachShapedPlace(std::string_view line, Visit&& visit) {
  constexpr std::size_t kFirst = kAnyAreaCode ? 0 : 1;  // a byte before is needed
  if (line.size() < kFirst + 4) return;
  const std::size_t last = line.size() - 4;  // a separator after is needed
  const char* const data = line.data();
  std::size_t at = kFirst;
#if defined(__SSE2__)
  constexpr std::size_t kWidth = 16;
  if (last >= kFirst + kWidth - 1) {
    auto visit_bits = [&](std::size_t from, unsigned bits) {
      for (; bits != 0; bits &= bits - 1) {
        visit(from + static_cast<std::size_t>(__builtin_ctz(bits)));
      }
    };
    for (; at + kWidth - 1 <= last; at += kWidth) {
      visit_bits(at, ShapedPlaces<kAnyAreaCode, kDigits>(data + at));
    }
    // The last places in one more sieve that overlaps the one before; its places already
    // seen are dropped.
    if (at <= last) {
      const std::size_t from = last - (kWidth - 1);
      const unsigned seen = static_cast<unsigned>(at - from);
      visit_bits(from, ShapedPlaces<kAnyAreaCode, kDigits>(data + from) >> seen << seen);
    }
    return;
  }
#endif
  for (; at <= last; ++at) {
    if (IsShapedPlace<kAnyAreaCode, kDigits>(data + at)) visit(at);
  }
}

}  // namespace

ExchangeMatcher::ExchangeMatcher(const std::vector<ShortText>& exchanges,
                                 std::string_view area_code, bool any_area_code)
    : area_code_(area_code), group_count_(exchanges.size()), any_area_code_(any_area_code) {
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
  tried_.assign(codes_.size(), 0);
  hits_.reserve(codes_.size());
}

void ExchangeMatcher::Consider(std::uint32_t code, std::string_view line) {
  if (tried_[code] == line_number_) return;
  tried_[code] = line_number_;
  if (IsExchangeHit(line, codes_[code], area_code_, any_area_code_)) hits_.push_back(code);
}

void ExchangeMatcher::FindShaped3(std::string_view line) {
  const char* const data = line.data();
  // Three digits are the usual exchange: one look-up in a table of 1000.
  auto digits = [&](std::size_t at) {
    const char* const p = data + at;
    const std::size_t n =
        static_cast<std::size_t>((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
    if (const std::uint32_t code = digit_[n]; code != 0) Consider(code - 1, line);
  };
  // Any 3 bytes: the digits' table, else the few codes with "+", "-", "$" or hex letters.
  auto any = [&](std::size_t at) {
    const std::string_view three = line.substr(at, 3);
    if (!may_end_[static_cast<unsigned char>(three[2])]) return;
    if (const int n = DigitValue(three); n >= 0) {
      if (const std::uint32_t code = digit_[static_cast<std::size_t>(n)]; code != 0) {
        Consider(code - 1, line);
      }
      return;
    }
    for (const std::uint32_t code : other3_) {
      if (codes_[code] == three) Consider(code, line);
    }
  };
  if (any_area_code_) {
    all_digits_ ? ForEachShapedPlace<true, true>(line, digits)
                : ForEachShapedPlace<true, false>(line, any);
  } else {
    all_digits_ ? ForEachShapedPlace<false, true>(line, digits)
                : ForEachShapedPlace<false, false>(line, any);
  }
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

// A line is held as its length, 7 bits a byte with the top bit saying more follow, then its
// bytes: one byte of length for every line the list gives.
constexpr std::size_t kMaxLengthBytes = 10;

std::size_t LengthBytes(std::size_t length) {
  std::size_t n = 1;
  for (; length >= 0x80; length >>= 7) ++n;
  return n;
}

std::size_t PutLength(char* to, std::size_t length) {
  std::size_t n = 0;
  for (; length >= 0x80; length >>= 7) to[n++] = static_cast<char>((length & 0x7F) | 0x80);
  to[n++] = static_cast<char>(length);
  return n;
}

// The length at `p` and the bytes it takes, or false when `have` bytes do not hold all of it.
bool GetLength(const char* p, std::size_t have, std::size_t& length, std::size_t& header) {
  length = 0;
  for (std::size_t i = 0; i < have && i < kMaxLengthBytes; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    length |= static_cast<std::size_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      header = i + 1;
      return true;
    }
  }
  return false;
}

// A line of a group held in memory: where the group's next one is, and where the line is.
struct Entry {
  std::uint32_t next;
  std::uint32_t line;
};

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
    : bound_(std::clamp<std::size_t>(held_bytes, sizeof(Entry), kMaxHeld)),
      arena_(new char[bound_]),
      arena_size_(bound_),
      last_line_(kNoEntry) {}

ExchangeGroups::~ExchangeGroups() {
  if (fd_ >= 0) ::close(fd_);
}

void ExchangeGroups::Add(std::size_t group, std::string_view line) {
  empty_ = false;
  if (group >= heads_.size()) {
    heads_.resize(group + 1, kNoEntry);
    tails_.resize(group + 1, kNoEntry);
  }
  // The line hit another group too: it is held already.
  auto held_again = [&] {
    if (last_line_ == kNoEntry) return false;
    std::size_t length = 0;
    std::size_t header = 0;
    GetLength(arena_.get() + last_line_, kMaxLengthBytes, length, header);
    return length == line.size() &&
           std::memcmp(arena_.get() + last_line_ + header, line.data(), length) == 0;
  };
  bool again = held_again();
  auto need = [&] { return sizeof(Entry) + (again ? 0 : LengthBytes(line.size()) + line.size()); };
  if (used_ + need() > arena_size_) {
    if (used_ > 0) Spill();
    again = false;
    if (need() > arena_size_) {
      // One line longer than the bound: memory grows for it alone.
      arena_size_ = need();
      arena_.reset(new char[arena_size_]);
    }
  }
  char* const arena = arena_.get();
  if (!again) {
    last_line_ = static_cast<std::uint32_t>(used_);
    used_ += PutLength(arena + used_, line.size());
    if (!line.empty()) std::memcpy(arena + used_, line.data(), line.size());
    used_ += line.size();
  }
  const Entry entry{kNoEntry, last_line_};
  const auto at = static_cast<std::uint32_t>(used_);
  std::memcpy(arena + used_, &entry, sizeof entry);
  used_ += sizeof entry;
  if (heads_[group] == kNoEntry) {
    heads_[group] = at;
  } else {
    std::memcpy(arena + tails_[group] + offsetof(Entry, next), &at, sizeof at);
  }
  tails_[group] = at;
}

void ExchangeGroups::Spill() {
  if (fd_ < 0) {
    fd_ = OpenTemporary();
    io_.resize(kIoBlock);
  }
  std::vector<Segment>& run = runs_.emplace_back();
  const char* const arena = arena_.get();
  for (std::size_t group = 0; group < heads_.size(); ++group) {
    if (heads_[group] == kNoEntry) continue;
    Segment& segment = run.emplace_back(Segment{group, file_size_ + io_used_, 0});
    for (std::uint32_t at = heads_[group]; at != kNoEntry;) {
      Entry entry;
      std::memcpy(&entry, arena + at, sizeof entry);
      std::size_t length = 0;
      std::size_t header = 0;
      GetLength(arena + entry.line, kMaxLengthBytes, length, header);
      Write(arena + entry.line, header + length);
      segment.size += header + length;
      at = entry.next;
    }
    heads_[group] = kNoEntry;
    tails_[group] = kNoEntry;
  }
  FlushWrites();
  used_ = 0;
  last_line_ = kNoEntry;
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
  std::vector<std::size_t> next_segment(runs_.size(), 0);
  for (std::size_t group = 0; group < heads_.size(); ++group) {
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      if (next_segment[r] == runs_[r].size() || runs_[r][next_segment[r]].group != group) continue;
      const Segment& segment = runs_[r][next_segment[r]++];
      // io_ holds `have` bytes from `from`: whole lines, then maybe the start of one.
      std::uint64_t offset = segment.offset;
      const std::uint64_t end = segment.offset + segment.size;
      std::size_t from = 0;
      std::size_t have = 0;
      for (;;) {
        std::size_t length = 0;
        std::size_t header = 0;
        const bool known = GetLength(io_.data() + from, have, length, header);
        if (known && header + length <= have) {
          visit(context, group, std::string_view(io_.data() + from + header, length));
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
    for (std::uint32_t at = heads_[group]; at != kNoEntry;) {
      Entry entry;
      std::memcpy(&entry, arena_.get() + at, sizeof entry);
      std::size_t length = 0;
      std::size_t header = 0;
      GetLength(arena_.get() + entry.line, kMaxLengthBytes, length, header);
      visit(context, group, std::string_view(arena_.get() + entry.line + header, length));
      at = entry.next;
    }
  }
}

}  // namespace dialsift
