#include "run/archive_lists.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "run/archive_library.h"

namespace dialsift {

namespace {

bool HasAt(std::string_view head, std::size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() && head.substr(at, bytes.size()) == bytes;
}

// An LHA header: its method ("-lh5-", "-lz4-", ...) at byte 2.
bool IsLhaHeader(std::string_view head) {
  return head.size() >= 7 && head[2] == '-' && head[3] == 'l' &&
         (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
}

// The tar header's magic, POSIX ("ustar\0") or GNU ("ustar  \0").
bool IsTarHeader(std::string_view head) {
  return HasAt(head, 257, std::string_view("ustar\0", 6)) ||
         HasAt(head, 257, std::string_view("ustar  \0", 8));
}

// What the archive library has read and how it failed, from the file's descriptor.
class ArchiveReading {
 public:
  explicit ArchiveReading(const ArchiveInput& input) : input_(input), buffer_(kBlock) {}

  static la_ssize_t Read(struct archive*, void* self, const void** block) {
    return static_cast<ArchiveReading*>(self)->Next(block);
  }
  static la_int64_t Seek(struct archive*, void* self, la_int64_t offset, int whence) {
    const off_t at = ::lseek(static_cast<ArchiveReading*>(self)->input_.fd, offset, whence);
    return at < 0 ? ARCHIVE_FATAL : at;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  la_ssize_t Next(const void** block) {
    if (!input_.head.empty()) {
      *block = input_.head.data();
      const auto n = static_cast<la_ssize_t>(input_.head.size());
      input_.head = {};
      return n;
    }
    for (;;) {
      const ssize_t n = ::read(input_.fd, buffer_.data(), buffer_.size());
      if (n >= 0) {
        *block = buffer_.data();
        return n;
      }
      if (errno != EINTR) return ARCHIVE_FATAL;  // the library keeps errno for its message
    }
  }

  ArchiveInput input_;
  std::vector<char> buffer_;
};

std::string ErrorOf(const ArchiveFunctions& la, struct archive* a) {
  const char* text = la.archive_error_string(a);
  if (text != nullptr && *text != '\0') return text;
  return la.archive_errno(a) > 0 ? std::strerror(la.archive_errno(a)) : "cannot be read";
}

// The member's data as the library gives it; a failure notes whether the library can go on.
class MemberSource : public ByteSource {
 public:
  MemberSource(const ArchiveFunctions& la, struct archive* a) : la_(la), archive_(a) {}

  std::size_t Read(char* to, std::size_t size) override {
    for (;;) {
      const la_ssize_t n = la_.archive_read_data(archive_, to, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (n == ARCHIVE_RETRY) continue;
      // A warning too (a bad checksum, say): the member's bytes are not what was stored.
      fatal_ = n == ARCHIVE_FATAL;
      throw ListReadFailure{ErrorOf(la_, archive_)};
    }
  }

  bool Fatal() const { return fatal_; }

 private:
  const ArchiveFunctions& la_;
  struct archive* archive_;
  bool fatal_ = false;
};

}  // namespace

bool IsArchiveOrCompressed(std::string_view head) {
  using namespace std::string_view_literals;
  return HasAt(head, 0, "PK\x03\x04"sv) || HasAt(head, 0, "PK\x05\x06"sv) ||
         HasAt(head, 0, "\x1f\x8b"sv) ||
         (HasAt(head, 0, "BZh"sv) && head.size() > 3 && head[3] >= '1' && head[3] <= '9') ||
         HasAt(head, 0,
               "\xfd"
               "7zXZ\x00"sv) ||
         IsLhaHeader(head) || IsTarHeader(head);
}

namespace {

// Whether `head` agrees with `bytes` at `at` as far as it goes.
bool AgreesAt(std::string_view head, std::size_t at, std::string_view bytes) {
  if (head.size() <= at) return true;
  const std::size_t n = std::min(head.size() - at, bytes.size());
  return head.substr(at, n) == bytes.substr(0, n);
}

}  // namespace

bool MayBeArchiveOrCompressed(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.size() >= kSignatureBytes) return IsArchiveOrCompressed(head);
  const auto at = [&](std::size_t i, auto ok) { return head.size() <= i || ok(head[i]); };
  const bool bzip2 =
      AgreesAt(head, 0, "BZh"sv) && at(3, [](char c) { return c >= '1' && c <= '9'; });
  const bool lha =
      at(2, [](char c) { return c == '-'; }) && at(3, [](char c) { return c == 'l'; }) &&
      at(4, [](char c) { return c == 'h' || c == 'z'; }) && at(6, [](char c) { return c == '-'; });
  const std::string_view name = head.substr(0, std::min<std::size_t>(head.size(), 100));
  const std::size_t name_end = name.find('\0');
  const bool tar = name.substr(0, name_end).find_first_of("\r\n") == std::string_view::npos &&
                   (head.size() <= 257 || AgreesAt(head, 257, "ustar"sv));
  return AgreesAt(head, 0, "PK\x03\x04"sv) || AgreesAt(head, 0, "PK\x05\x06"sv) ||
         AgreesAt(head, 0, "\x1f\x8b"sv) || bzip2 ||
         AgreesAt(head, 0,
                  "\xfd"
                  "7zXZ\x00"sv) ||
         lha || tar;
}

bool WalkArchive(const ArchiveInput& input, const FoundList& list, TextReader& reader,
                 ListVisitor& visitor) {
  const ArchiveLibrary& library = LoadedArchiveLibrary();
  if (library.Functions() == nullptr) {
    visitor.Unreadable(list.name, library.Failure());
    return true;
  }
  const ArchiveFunctions& la = *library.Functions();
  const std::unique_ptr<struct archive, decltype(la.archive_read_free)> owner(la.archive_read_new(),
                                                                              la.archive_read_free);
  struct archive* const a = owner.get();
  if (a == nullptr) throw std::bad_alloc();
  // These formats alone: a plain list must never be taken for another (cpio, mtree).
  la.archive_read_support_format_zip(a);
  la.archive_read_support_format_lha(a);
  la.archive_read_support_format_tar(a);
  la.archive_read_support_format_raw(a);
  la.archive_read_support_filter_gzip(a);
  la.archive_read_support_filter_bzip2(a);
  la.archive_read_support_filter_xz(a);
  ArchiveReading reading(input);
  if (input.seekable) la.archive_read_set_seek_callback(a, &ArchiveReading::Seek);
  la.archive_read_set_read_callback(a, &ArchiveReading::Read);
  la.archive_read_set_callback_data(a, &reading);
  if (la.archive_read_open1(a) != ARCHIVE_OK) {
    visitor.Unreadable(list.name, ErrorOf(la, a));
    return true;
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = la.archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return true;
    // A lone compressed stream is one list, named as the file.
    const bool lone = la.archive_format(a) == ARCHIVE_FORMAT_RAW;
    const char* const path = entry != nullptr ? la.archive_entry_pathname(entry) : nullptr;
    const FoundList member{lone || path == nullptr ? list.name : list.name + ":" + path,
                           lone ? list.in_collection : true, list.streamed};
    if (status == ARCHIVE_FATAL) {
      visitor.Unreadable(list.name, ErrorOf(la, a));
      return true;
    }
    if (status < ARCHIVE_WARN) {
      visitor.Unreadable(member.name, ErrorOf(la, a));
      continue;
    }
    if (!lone && la.archive_entry_filetype(entry) != AE_IFREG) continue;
    MemberSource source(la, a);
    try {
      reader.Open(member.name, source);
      if (!visitor.Search(member, reader, source)) return false;
    } catch (const ListReadFailure& failure) {
      reader.Close();
      visitor.Unreadable(member.name, failure.reason);
      if (source.Fatal()) return true;
    }
    reader.Close();
  }
}

}  // namespace dialsift
