#include "run/archive_lists.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <variant>
#include <vector>

#include "base/descriptor.h"
#include "run/archive_library.h"
#include "run/unar_archive.h"

namespace dialsift {

namespace {

// Archives inside archives are opened this deep, the file itself the first.
constexpr int kMaxDepth = 4;

bool HasAt(std::string_view head, std::size_t at, std::string_view bytes) {
  // The size is tested first: substr throws when `at` lies past the end, and a head too short for
  // the signature simply does not match.
  return head.size() >= at + bytes.size() && head.substr(at, bytes.size()) == bytes;
}

// An LHA header: its method ("-lh5-", "-lz4-", ...) at byte 2.
bool IsLhaHeader(std::string_view head) {
  // In "-lh5-" the bytes 2 to 6 are '-', 'l', 'h', '5', '-'; the method's digit at byte 5 is left
  // open.
  return head.size() >= 7 && head[2] == '-' && head[3] == 'l' &&
         (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
}

constexpr std::size_t kTarBlock = 512;

// The tar header's magic, POSIX ("ustar\0") or GNU ("ustar  \0").
bool HasTarMagic(std::string_view head) {
  return HasAt(head, 257, std::string_view("ustar\0", 6)) ||
         HasAt(head, 257, std::string_view("ustar  \0", 8));
}

// Whether the header block's checksum field holds the sum of its bytes, the field itself
// counted as blanks; old tars summed signed bytes.
bool HasTarChecksum(std::string_view head) {
  if (head.size() < kTarBlock) return false;
  constexpr std::size_t kField = 148;
  constexpr std::size_t kFieldSize = 8;
  std::size_t at = kField;
  while (at < kField + kFieldSize && head[at] == ' ') ++at;
  long stored = 0;
  std::size_t digits = 0;
  for (; at < kField + kFieldSize && head[at] >= '0' && head[at] <= '7'; ++at, ++digits) {
    stored = stored * 8 + (head[at] - '0');
  }
  if (digits == 0 || (at < kField + kFieldSize && head[at] != ' ' && head[at] != '\0')) {
    return false;
  }
  long unsigned_sum = 0;
  long signed_sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) {
    const bool field = i >= kField && i < kField + kFieldSize;
    unsigned_sum += field ? ' ' : static_cast<unsigned char>(head[i]);
    signed_sum += field ? ' ' : static_cast<signed char>(head[i]);
  }
  return stored == unsigned_sum || stored == signed_sum;
}

bool IsCompressedStream(std::string_view head) {
  using namespace std::string_view_literals;
  return HasAt(head, 0, "\x1f\x8b"sv) ||
         (HasAt(head, 0, "BZh"sv) && head.size() > 3 && head[3] >= '1' && head[3] <= '9') ||
         HasAt(head, 0,
               "\xfd"
               "7zXZ\x00"sv);
}

// What a file or member whose first bytes are `head` is read as.
enum class Kind {
  kList,  // a plain list
  kZip,   // an archive of members
  kLha,
  kTar,
  kCompressed,  // one compressed stream: a list, or a tar
  kBadTar,      // a tar's magic with a wrong header checksum: searched as one list, and told
  kUnar,        // an archive read through unar (ARC, PAK, ZOO, ARJ)
};

Kind KindOf(std::string_view head) {
  using namespace std::string_view_literals;
  if (HasAt(head, 0, "PK\x03\x04"sv) || HasAt(head, 0, "PK\x05\x06"sv)) return Kind::kZip;
  if (IsCompressedStream(head)) return Kind::kCompressed;
  if (IsLhaHeader(head)) return Kind::kLha;
  if (HasTarMagic(head)) return HasTarChecksum(head) ? Kind::kTar : Kind::kBadTar;
  if (UnarFormatOf(head)) return Kind::kUnar;
  return Kind::kList;
}

// CRC-32 as gzip and zip store it, eight bytes a step (slicing by 8): about as fast as the
// library inflates.
class Crc32 {
 public:
  void Add(const char* bytes, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::uint32_t crc = ~crc_;
    for (; size >= 8; size -= 8, p += 8) {
      const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                       static_cast<std::uint32_t>(p[3]) << 24);
      crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
            kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][p[4]] ^
            kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    }
    for (; size > 0; --size, ++p) crc = kTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    crc_ = ~crc;
  }
  std::uint32_t Value() const { return crc_; }

 private:
  using Tables = std::array<std::array<std::uint32_t, 256>, 8>;
  static constexpr Tables kTables = [] {
    Tables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
      for (std::size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
  }();
  std::uint32_t crc_ = 0;
};

std::uint32_t LittleEndian32(std::string_view bytes) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The bytes the archive library reads: a file's descriptor (its head read already given
// first), or a source (an archive's member). The last bytes given are kept: a gzip stream's
// trailer when it ends the input. A failure of the source is kept for the walk to throw again,
// since it may not cross the library.
class ArchiveFeed {
 public:
  explicit ArchiveFeed(const ArchiveInput& input) : input_(input), buffer_(kBlock) {}
  explicit ArchiveFeed(ByteSource& source) : source_(&source), buffer_(kBlock) {}

  static la_ssize_t Read(struct archive* /*a*/, void* self, const void** block) {
    return static_cast<ArchiveFeed*>(self)->Next(block);
  }
  static la_int64_t Seek(struct archive* /*a*/, void* self, la_int64_t offset, int whence) {
    auto* const feed = static_cast<ArchiveFeed*>(self);
    // The head stands for the file's first bytes only until the library goes elsewhere.
    feed->input_.head = {};
    const off_t at = ::lseek(feed->input_.fd, offset, whence);
    return at < 0 ? ARCHIVE_FATAL : at;
  }

  bool Seekable() const { return source_ == nullptr && input_.seekable; }
  // Back to the file's first byte, for the library to read it again.
  bool Rewind() {
    tail_size_ = 0;
    input_.head = {};
    return Seekable() && ::lseek(input_.fd, 0, SEEK_SET) == 0;
  }
  std::string_view Tail() const { return {tail_.data(), tail_size_}; }
  // Throws the failure of the source that ended the library's reads, if one did.
  void ThrowFailure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  la_ssize_t Next(const void** block) {
    if (!input_.head.empty()) {
      *block = input_.head.data();
      const auto n = static_cast<la_ssize_t>(input_.head.size());
      Keep(input_.head);
      input_.head = {};
      return n;
    }
    if (source_ != nullptr) {
      try {
        const std::size_t n = source_->Read(buffer_.data(), buffer_.size());
        *block = buffer_.data();
        Keep({buffer_.data(), n});
        return static_cast<la_ssize_t>(n);
      } catch (...) {
        failure_ = std::current_exception();
        return ARCHIVE_FATAL;
      }
    }
    const ssize_t n = ReadSome(input_.fd, buffer_.data(), buffer_.size());
    if (n < 0) return ARCHIVE_FATAL;  // the library keeps errno for its message
    *block = buffer_.data();
    Keep({buffer_.data(), static_cast<std::size_t>(n)});
    return n;
  }

  void Keep(std::string_view bytes) {
    if (bytes.size() >= tail_.size()) {
      std::memcpy(tail_.data(), bytes.data() + bytes.size() - tail_.size(), tail_.size());
      tail_size_ = tail_.size();
      return;
    }
    const std::size_t keep = std::min(tail_size_, tail_.size() - bytes.size());
    std::memmove(tail_.data(), tail_.data() + tail_size_ - keep, keep);
    std::memcpy(tail_.data() + keep, bytes.data(), bytes.size());
    tail_size_ = keep + bytes.size();
  }

  ArchiveInput input_;
  ByteSource* source_ = nullptr;
  std::vector<char> buffer_;
  std::array<char, 8> tail_{};
  std::size_t tail_size_ = 0;
  std::exception_ptr failure_;
};

ListFailure ErrorOf(const ArchiveFunctions& la, struct archive* a) {
  const char* text = la.archive_error_string(a);
  if (text != nullptr && *text != '\0') return ListFailure::Of(ListFailure::Kind::kArchive, text);
  if (la.archive_errno(a) > 0) return ListFailure::System(la.archive_errno(a));
  return ListFailure::Of(ListFailure::Kind::kArchiveUnreadable);
}

// `failure`, which left the rest of the archive unsearched.
ListFailure RestNotSearched(ListFailure failure) {
  failure.rest_not_searched = true;
  return failure;
}

// The member's data as the library gives it; a failure notes whether the library can go on.
class MemberSource : public ByteSource {
 public:
  MemberSource(const ArchiveFunctions& la, struct archive* a, const ArchiveFeed& feed)
      : la_(la), archive_(a), feed_(feed) {}

  std::size_t Read(char* to, std::size_t size) override {
    for (;;) {
      const la_ssize_t n = la_.archive_read_data(archive_, to, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (n == ARCHIVE_RETRY) continue;
      // A warning too (a bad checksum, say): the member's bytes are not what was stored.
      fatal_ = n == ARCHIVE_FATAL;
      // What failed below the library is told where it failed.
      if (fatal_) feed_.ThrowFailure();
      throw ErrorOf(la_, archive_);
    }
  }

  bool Fatal() const { return fatal_; }

 private:
  const ArchiveFunctions& la_;
  struct archive* archive_;
  const ArchiveFeed& feed_;
  bool fatal_ = false;
};

// A lone gzip stream's bytes, checked at their end against the CRC-32 and length of its
// trailer, which the archive library leaves unchecked. A stream of several members ends with
// the last one's trailer, whose length is not the whole's: that is not checked.
class GzipCheck : public ByteSource {
 public:
  GzipCheck(ByteSource& data, const ArchiveFeed& feed) : data_(data), feed_(feed) {}

  std::size_t Read(char* to, std::size_t size) override {
    const std::size_t n = data_.Read(to, size);
    crc_.Add(to, n);
    length_ += n;
    if (n == 0 && !checked_) {
      checked_ = true;
      const std::string_view tail = feed_.Tail();
      if (tail.size() == 8 &&
          LittleEndian32(tail.substr(4)) == static_cast<std::uint32_t>(length_) &&
          LittleEndian32(tail) != crc_.Value()) {
        ListFailure bad = ListFailure::Of(ListFailure::Kind::kGzipCrc);
        bad.found = crc_.Value();
        bad.stored = LittleEndian32(tail);
        throw bad;
      }
    }
    return n;
  }

  // Reads to the end, so that the check is made.
  void ReadToEnd() {
    char scratch[4096];
    while (Read(scratch, sizeof scratch) != 0) {
    }
  }

 private:
  ByteSource& data_;
  const ArchiveFeed& feed_;
  Crc32 crc_;
  std::uint64_t length_ = 0;
  bool checked_ = false;
};

// A source's first bytes read ahead, to tell what they are, then given again.
class PeekedSource : public ByteSource {
 public:
  explicit PeekedSource(ByteSource& rest) : rest_(rest) {
    while (size_ < head_.size()) {
      const std::size_t n = rest_.Read(head_.data() + size_, head_.size() - size_);
      if (n == 0) break;
      size_ += n;
    }
  }

  std::string_view Head() const { return {head_.data(), size_}; }

  std::size_t Read(char* to, std::size_t size) override {
    if (given_ < size_) {
      const std::size_t n = std::min(size, size_ - given_);
      std::memcpy(to, head_.data() + given_, n);
      given_ += n;
      return n;
    }
    return rest_.Read(to, size);
  }

 private:
  ByteSource& rest_;
  std::array<char, kSignatureBytes> head_{};
  std::size_t size_ = 0;
  std::size_t given_ = 0;
};

// The bytes of a file open in a descriptor, its head read already given first.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const ArchiveInput& input) : input_(input) {}
  std::size_t Read(char* to, std::size_t size) override {
    if (!input_.head.empty()) {
      const std::size_t n = std::min(size, input_.head.size());
      std::memcpy(to, input_.head.data(), n);
      input_.head.remove_prefix(n);
      return n;
    }
    const ssize_t n = ReadSome(input_.fd, to, size);
    if (n < 0) throw ListFailure::System(errno);
    return static_cast<std::size_t>(n);
  }

 private:
  ArchiveInput input_;
};

class EmptySource : public ByteSource {
 public:
  std::size_t Read(char* /*to*/, std::size_t /*size*/) override { return 0; }
};

// While this lives, the library gives names as the archive stores them: it converts a name
// marked UTF-8 into the charset of the thread's locale, and the C locale the program runs in
// has no room for it; a name not so marked it gives byte for byte.
class NamesAsStored {
 public:
  NamesAsStored() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) before_ = ::uselocale(utf8);
  }
  ~NamesAsStored() {
    if (before_ != locale_t{}) ::uselocale(before_);
  }
  NamesAsStored(const NamesAsStored&) = delete;
  NamesAsStored& operator=(const NamesAsStored&) = delete;

 private:
  locale_t before_{};
};

using ArchiveOwner = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// The walk over an archive's lists, and over the archives inside it.
class ArchiveWalk {
 public:
  ArchiveWalk(const ArchiveLibrary& library, TextReader& reader, ListVisitor& visitor)
      : library_(library), reader_(reader), visitor_(visitor) {}

  bool File(const ArchiveInput& input, const FoundList& file) {
    // Its lists, a compressed stream's own among them, are read from the library.
    FoundList list = file;
    list.kind = ListKind::kMember;
    list.size = 0;
    try {
      const Kind kind = KindOf(input.signature);
      if (kind == Kind::kUnar && input.seekable) return Unar(input.fd, input.signature, list, 1);
      if (kind == Kind::kBadTar || kind == Kind::kList || kind == Kind::kUnar) {
        FileSource source(input);
        return Bytes(source, input.signature, list, kind, 1);
      }
      ArchiveFeed feed(input);
      return Archive(feed, kind, list, 1);
    } catch (const ListFailure& failure) {
      visitor_.Unreadable(list.name, failure);
      return true;
    }
  }

 private:
  // The bytes of `list` in `source`: an archive of `kind` at `depth`, or one list.
  bool Bytes(ByteSource& source, std::string_view head, const FoundList& list, Kind kind,
             int depth) {
    if (kind == Kind::kBadTar) {
      visitor_.Unreadable(list.name, ListFailure::Of(ListFailure::Kind::kBadTarHeader));
    }
    if (kind == Kind::kList || kind == Kind::kBadTar) return OneList(source, list);
    if (depth > kMaxDepth) {
      visitor_.Unreadable(list.name, ListFailure::Of(ListFailure::Kind::kTooDeep));
      return true;
    }
    if (kind == Kind::kUnar) {
      // unar reads a file: the one write the filter form makes.
      std::variant<int, ListFailure> copy = CopyToTemporaryFile(source);
      if (const ListFailure* why = std::get_if<ListFailure>(&copy)) {
        visitor_.Unreadable(list.name, *why);
        return true;
      }
      const Descriptor file(std::get<int>(copy));
      return Unar(file.Get(), head, list, depth);
    }
    ArchiveFeed feed(source);
    return Archive(feed, kind, list, depth);
  }

  bool OneList(ByteSource& source, const FoundList& list) {
    struct Closer {
      TextReader& reader;
      ~Closer() { reader.Close(); }
    } closer{reader_};
    reader_.Open(list.name, source);
    return visitor_.Search(list, reader_, source);
  }

  ArchiveOwner Open(ArchiveFeed& feed, Kind kind, const FoundList& list) {
    if (library_.Functions() == nullptr) {
      visitor_.Unreadable(
          list.name, ListFailure::Of(ListFailure::Kind::kNoArchiveLibrary, library_.Failure()));
      return {nullptr, nullptr};
    }
    ArchiveOwner owner(la_.archive_read_new(), la_.archive_read_free);
    struct archive* const a = owner.get();
    if (a == nullptr) throw std::bad_alloc();
    // These formats alone: a plain list must never be taken for another (cpio, mtree).
    switch (kind) {
      case Kind::kZip:
        la_.archive_read_support_format_zip(a);
        break;
      case Kind::kLha:
        la_.archive_read_support_format_lha(a);
        break;
      case Kind::kTar:
        la_.archive_read_support_format_tar(a);
        break;
      default:
        // A compressed stream is one list: whether it holds a tar its first bytes tell.
        la_.archive_read_support_format_raw(a);
        la_.archive_read_support_format_empty(a);
        la_.archive_read_support_filter_gzip(a);
        la_.archive_read_support_filter_bzip2(a);
        la_.archive_read_support_filter_xz(a);
        break;
    }
    if (feed.Seekable()) la_.archive_read_set_seek_callback(a, &ArchiveFeed::Seek);
    la_.archive_read_set_read_callback(a, &ArchiveFeed::Read);
    la_.archive_read_set_callback_data(a, &feed);
    if (OpenLocked(a) != ARCHIVE_OK) {
      feed.ThrowFailure();
      visitor_.Unreadable(list.name, ErrorOf(la_, a));
      return {nullptr, la_.archive_read_free};
    }
    return owner;
  }

  bool Archive(ArchiveFeed& feed, Kind kind, const FoundList& list, int depth) {
    if (kind == Kind::kCompressed) return Stream(feed, list, depth);
    ArchiveOwner owner = Open(feed, kind, list);
    if (!owner) return true;
    // Entries read so far: after a member that leaves the library unable to go on, a file
    // that can seek is opened again and the entries before the next one skipped.
    std::uint64_t entries = 0;
    for (;;) {
      struct archive* const a = owner.get();
      struct archive_entry* entry = nullptr;
      const int status = NextHeader(a, &entry);
      if (status == ARCHIVE_EOF) return true;
      if (status == ARCHIVE_FATAL) {
        feed.ThrowFailure();
        ListFailure failure = ErrorOf(la_, a);
        failure.rest_not_searched = entries != 0;
        visitor_.Unreadable(list.name, failure);
        return true;
      }
      ++entries;
      const std::string path = MemberName(entry);
      const FoundList member{list.name + ":" + path, true, list.streamed, ListKind::kMember};
      if (status < ARCHIVE_WARN) {
        visitor_.Unreadable(member.name, ErrorOf(la_, a));
        continue;
      }
      if (la_.archive_entry_filetype(entry) != AE_IFREG) continue;
      if (SkipsMember(path)) continue;
      MemberSource source(la_, a, feed);
      try {
        if (!Member(source, member, depth)) return false;
        continue;
      } catch (const ListFailure& failure) {
        if (!source.Fatal()) {
          visitor_.Unreadable(member.name, failure);
          continue;
        }
        if (!feed.Rewind()) {
          visitor_.Unreadable(member.name, RestNotSearched(failure));
          return true;
        }
        visitor_.Unreadable(member.name, failure);
      }
      owner = Open(feed, kind, list);
      if (!owner || !Skip(owner.get(), entries, list)) return true;
    }
  }

  // Reads past the first `entries` entries of an archive opened again.
  bool Skip(struct archive* a, std::uint64_t entries, const FoundList& list) {
    for (std::uint64_t i = 0; i < entries; ++i) {
      struct archive_entry* entry = nullptr;
      const int status = NextHeader(a, &entry);
      if (status == ARCHIVE_EOF) return false;
      if (status == ARCHIVE_FATAL) {
        visitor_.Unreadable(list.name, RestNotSearched(ErrorOf(la_, a)));
        return false;
      }
    }
    return true;
  }

  // A member: a list, or an archive inside, opened to kMaxDepth.
  bool Member(ByteSource& source, const FoundList& member, int depth) {
    PeekedSource peeked(source);
    return Bytes(peeked, peeked.Head(), member, KindOf(peeked.Head()), depth + 1);
  }

  // A lone compressed stream: one list, or a tar whose header says so.
  bool Stream(ArchiveFeed& feed, const FoundList& list, int depth) {
    ArchiveOwner owner = Open(feed, Kind::kCompressed, list);
    if (!owner) return true;
    struct archive* const a = owner.get();
    struct archive_entry* entry = nullptr;
    const int status = NextHeader(a, &entry);
    if (status == ARCHIVE_EOF) {
      // Nothing compressed: an empty list.
      EmptySource nothing;
      return OneList(nothing, list);
    }
    if (status < ARCHIVE_WARN) {
      feed.ThrowFailure();
      visitor_.Unreadable(list.name, ErrorOf(la_, a));
      return true;
    }
    MemberSource data(la_, a, feed);
    // One gzip filter alone: its trailer ends the input (the library checks the others').
    const bool gzip =
        la_.archive_filter_count(a) == 2 && la_.archive_filter_code(a, 0) == ARCHIVE_FILTER_GZIP;
    GzipCheck checked(data, feed);
    ByteSource& source = gzip ? static_cast<ByteSource&>(checked) : data;
    PeekedSource peeked(source);
    const Kind kind = KindOf(peeked.Head());
    // A tar is this archive's members; anything else a list, or an archive inside.
    if (kind != Kind::kTar) return Bytes(peeked, peeked.Head(), list, kind, depth + 1);
    if (!Bytes(peeked, peeked.Head(), list, kind, depth)) return false;
    if (gzip) checked.ReadToEnd();
    return true;
  }

  // The archive open in `fd` whose first bytes are `head`, through unar, at `depth`.
  bool Unar(int fd, std::string_view head, const FoundList& list, int depth) {
    const std::string_view format = UnarFormatOf(head).value_or("unar");
    std::variant<UnarListing, ListFailure> listing = ListUnarArchive(fd, format);
    if (const ListFailure* why = std::get_if<ListFailure>(&listing)) {
      visitor_.Unreadable(list.name, *why);
      return true;
    }
    const UnarListing& found = std::get<UnarListing>(listing);
    for (const UnarMember& m : found.members) {
      const FoundList member{list.name + ":" + m.name, true, list.streamed, ListKind::kMember};
      if (SkipsMember(m.name)) continue;
      UnarMemberSource source(fd, found.unar, m);
      try {
        if (!Member(source, member, depth)) return false;
      } catch (const ListFailure& failure) {
        visitor_.Unreadable(member.name, failure);
      }
    }
    return true;
  }

  // The library's calls that read an entry's header, one thread at a time: it converts the
  // header's times with mktime, whose time zone the C library keeps behind a lock of its own,
  // which the thread checker cannot see.
  static std::mutex& HeaderLock() {
    static std::mutex lock;
    return lock;
  }
  int OpenLocked(struct archive* a) const {
    const std::lock_guard hold(HeaderLock());
    return la_.archive_read_open1(a);
  }
  int NextHeader(struct archive* a, struct archive_entry** entry) const {
    const std::lock_guard hold(HeaderLock());
    return la_.archive_read_next_header(a, entry);
  }

  // Whether the visitor leaves out the member at `path`, by its base name.
  bool SkipsMember(std::string_view path) {
    return visitor_.Skips(path.substr(path.rfind('/') + 1), false, false);
  }

  // The member's name as stored: the bytes of an old zip's name (CP437, shown as the lists'
  // text is), or the UTF-8 of a name marked so (a zip's UTF-8 flag, a pax path), which the
  // library will not give as bytes of this process's C locale.
  std::string MemberName(struct archive_entry* entry) const {
    if (const char* const path = la_.archive_entry_pathname(entry)) return path;
    if (const char* const utf8 = la_.archive_entry_pathname_utf8(entry)) return utf8;
    return "?";
  }

  const ArchiveLibrary& library_;
  // The library's functions, once an archive it reads has opened.
  const ArchiveFunctions& la_ = library_.Functions() != nullptr ? *library_.Functions() : kNone;
  TextReader& reader_;
  ListVisitor& visitor_;
  static inline const ArchiveFunctions kNone{};
};

}  // namespace

bool IsArchiveOrCompressed(std::string_view head) { return KindOf(head) != Kind::kList; }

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
  // ARC's Ctrl-Z, a method, then a name of printable bytes up to its NUL; ZOO's text and tag.
  const std::string_view arc_name = head.substr(std::min<std::size_t>(head.size(), 2), 13);
  const bool arc =
      AgreesAt(head, 0, "\x1a"sv) &&
      at(1,
         [](char c) {
           const auto m = static_cast<unsigned char>(c);
           return (m >= 1 && m <= 11) || m == 0x1E;
         }) &&
      std::all_of(arc_name.begin(),
                  arc_name.begin() +
                      static_cast<std::ptrdiff_t>(std::min(arc_name.size(), arc_name.find('\0'))),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
  const bool zoo = AgreesAt(head, 0, "ZOO "sv) && AgreesAt(head, 20, "\xdc\xa7\xc4\xfd"sv);
  return AgreesAt(head, 0, "PK\x03\x04"sv) || AgreesAt(head, 0, "PK\x05\x06"sv) ||
         AgreesAt(head, 0, "\x1f\x8b"sv) || bzip2 ||
         AgreesAt(head, 0,
                  "\xfd"
                  "7zXZ\x00"sv) ||
         lha || tar || arc || zoo || AgreesAt(head, 0, "\x60\xea"sv);
}

bool WalkArchive(const ArchiveInput& input, const FoundList& list, TextReader& reader,
                 ListVisitor& visitor) {
  const NamesAsStored names;
  ArchiveWalk walk(LoadedArchiveLibrary(), reader, visitor);
  return walk.File(input, list);
}

}  // namespace dialsift
