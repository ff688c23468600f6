#include "search/exchange_groups.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/address_space.h"
#include "base/io_failure.h"

namespace dialsift {

namespace {

constexpr std::string_view kTemporaryName = "a temporary file";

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

// Offsets in memory are 32 bits; the bound is kept far below that.
constexpr std::size_t kMaxHeld = std::size_t{1} << 30;

// The least held when more cannot be had: many lines, and a spill that is not too small.
constexpr std::size_t kLeastHeld = std::size_t{256} << 10;

// Under a limit on the address space, the lines held take at most a quarter of it: the rest
// is the pieces' in flight and the threads', whose want stops a search, where an earlier
// spill only costs time.
std::size_t ShareOfAddressSpace() {
  const std::uint64_t limit = AddressSpaceLimit();
  if (limit == 0) return SIZE_MAX;
  return static_cast<std::size_t>(std::max<std::uint64_t>(limit / 4, kLeastHeld));
}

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
    : arena_size_(
          std::clamp<std::size_t>(held_bytes, 1, std::min(kMaxHeld, ShareOfAddressSpace()))) {
  // Memory that cannot be had (a limit on the address space) is met as earlier spills.
  for (;;) {
    arena_.reset(new (std::nothrow) char[arena_size_]);
    if (arena_) break;
    if (arena_size_ <= kLeastHeld) throw std::bad_alloc();
    arena_size_ = std::max(arena_size_ / 2, kLeastHeld);
  }
}

void ExchangeGroups::Add(std::size_t group, std::string_view line, std::uint64_t line_number) {
  empty_ = false;
  groups_ = std::max(groups_, group + 1);
  // The line hit another group too: it is held already.
  bool again = last_line_ != kNone && last_number_ == line_number;
  // A line counts as the temporary file holds it, its number whole: what spills, and when,
  // does not hang on how the lines are held.
  auto fits = [&] {
    const std::size_t lines =
        lines_end_ + kWiderInFile * held_lines_ + (again ? 0 : kFileHeader + line.size());
    return AlignUp4(lines) + (entries_ + 1) * (kEntryBytes + kSortedBytes) <= arena_size_;
  };
  if (!fits()) {
    if (entries_ > 0) Spill();
    again = false;
    if (!fits()) {
      // One line longer than the bound: memory grows for it alone.
      arena_size_ = AlignUp4(kFileHeader + line.size()) + kEntryBytes + kSortedBytes;
      arena_.reset(new char[arena_size_]);
    }
  }
  char* const arena = arena_.get();
  if (!again) {
    // A base from which the line's number fits in 32 bits.
    if (bases_.empty() || line_number - bases_.back().number > 0xFFFFFFFF) {
      bases_.push_back(Base{lines_end_, line_number});
    }
    last_line_ = static_cast<std::uint32_t>(lines_end_);
    last_number_ = line_number;
    ++held_lines_;
    Store32(arena + lines_end_, static_cast<std::uint32_t>(line_number - bases_.back().number));
    arena[lines_end_ + kHeader - 1] = static_cast<char>(static_cast<unsigned char>(line.size()));
    lines_end_ += kHeader;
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
  char* const sorted = arena + SortedAt();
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

std::uint32_t ExchangeGroups::SortedEntry(const char* sorted, std::size_t k) {
  return Load32(sorted + kSortedBytes * k);
}

void ExchangeGroups::Spill() {
  if (!fd_.IsOpen()) {
    fd_.Reset(OpenTemporary());
    io_.resize(kIoBlock);
  }
  SortHeld();
  std::vector<Segment>& run = runs_.emplace_back();
  for (std::size_t group = 0; group < groups_; ++group) {
    if (starts_[group] == starts_[group + 1]) continue;
    Segment& segment = run.emplace_back(Segment{group, file_size_ + io_used_, 0});
    ForEachHeld(group, [&](const char* held, std::uint64_t line_number) {
      // In the file a line stands without its base: its number whole.
      const std::size_t length = Length(held);
      char* const to = Reserve(kFileHeader + length);
      std::memcpy(to, &line_number, sizeof line_number);
      to[kFileHeader - 1] = held[kHeader - 1];
      std::memcpy(to + kFileHeader, held + kHeader, length);
      segment.size += kFileHeader + length;
    });
  }
  FlushWrites();
  lines_end_ = 0;
  entries_ = 0;
  last_line_ = kNone;
  held_lines_ = 0;
  bases_.clear();
}

char* ExchangeGroups::Reserve(std::size_t size) {
  if (io_used_ + size > io_.size()) FlushWrites();
  char* const at = io_.data() + io_used_;
  io_used_ += size;
  return at;
}

void ExchangeGroups::FlushWrites() {
  if (const int err = WriteEvery(fd_.Get(), std::string_view(io_.data(), io_used_)); err != 0) {
    throw MakeIoFailure(err, "write to", kTemporaryName);
  }
  file_size_ += io_used_;
  io_used_ = 0;
}

void ExchangeGroups::ReadAt(std::uint64_t offset, char* to, std::size_t size) {
  const ssize_t n = PreadFull(fd_.Get(), to, size, static_cast<off_t>(offset));
  // Less than this search wrote: the file was cut short behind its back.
  if (n < 0 || static_cast<std::size_t>(n) < size) {
    throw MakeIoFailure(n < 0 ? errno : EIO, "read from", kTemporaryName);
  }
}

bool ExchangeGroups::ReadSpilled(SpilledReader& reader) {
  for (;;) {
    if (reader.have >= kFileHeader) {
      const std::size_t line = kFileHeader + FileLength(io_.data() + reader.from);
      if (line <= reader.have) {
        reader.line = line;
        return true;
      }
    }
    if (reader.offset == reader.end) {
      if (reader.have == 0) return false;
      throw MakeIoFailure(EIO, "read from", kTemporaryName);
    }
    std::memmove(io_.data(), io_.data() + reader.from, reader.have);
    reader.from = 0;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(io_.size() - reader.have, reader.end - reader.offset));
    ReadAt(reader.offset, io_.data() + reader.have, want);
    reader.offset += want;
    reader.have += want;
  }
}

}  // namespace dialsift
