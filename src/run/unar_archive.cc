#include "run/unar_archive.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/descriptor.h"
#include "run/list_walk.h"

extern char** environ;

namespace dialsift {

namespace {

// Where the child finds the archive: its own descriptor 3, opened again by name.
constexpr int kChildArchiveFd = 3;
constexpr const char* kChildArchivePath = "/dev/fd/3";
// A listing larger than this is no listing lsar would give.
constexpr std::size_t kListingLimit = std::size_t{64} << 20;

bool HasAt(std::string_view head, std::size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() && head.substr(at, bytes.size()) == bytes;
}

// An ARC (or PAK) entry header: Ctrl-Z, a method, then a name of at most 12 printable bytes
// ended by a NUL in its 13-byte field.
std::optional<std::string_view> ArcFormatOf(std::string_view head) {
  if (head.size() < 15 || head[0] != '\x1a') return std::nullopt;
  const auto method = static_cast<unsigned char>(head[1]);
  const bool arc = (method >= 1 && method <= 9) || method == 0x1E;
  const bool pak = method == 10 || method == 11;
  if (!arc && !pak) return std::nullopt;
  const std::string_view field = head.substr(2, 13);
  const std::size_t end = field.find('\0');
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  for (const char c : field.substr(0, end)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return pak ? "PAK" : "ARC";
}

// A child process's descriptors and signals as the helpers want them.
class SpawnSetup {
 public:
  SpawnSetup(int archive_fd, int stdout_fd) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1);
    ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, archive_fd, kChildArchiveFd);
    // A reader that stops early ends the helper, though this process ignores SIGPIPE.
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Runs the program `path` with `argv`: the child, or the error.
  int Spawn(const std::string& path, std::vector<std::string> argv, pid_t& child) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return ::posix_spawn(&child, path.c_str(), &actions_, &attributes_, pointers.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// A helper run with the archive and its output on a pipe: the read end, the child, or the
// spawn's error.
struct Helper {
  Descriptor out;
  pid_t child = -1;
  int error = 0;
};

// The program `name` as the PATH finds it (as execvp looks: the system's default path when
// PATH is unset), or none. Looked up here, since where spawning is a fork and an exec, a
// program that is not there is only a child's exit status.
std::optional<std::string> FindProgram(const std::string& name) {
  const char* const variable = std::getenv("PATH");
  const std::string_view path = variable != nullptr ? variable : "/bin:/usr/bin";
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string folder(path.substr(at, end - at));
    const std::string file = JoinPath(folder.empty() ? "." : folder, name);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(file.c_str(), X_OK) == 0) {
      return file;
    }
    at = end + 1;
  }
  return std::nullopt;
}

Helper RunHelper(int archive_fd, const std::string& program, std::vector<std::string> argv) {
  Helper h;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    h.error = errno;
    return h;
  }
  Descriptor read_end(fds[0]);
  Descriptor write_end(fds[1]);
  // Above the child's standard descriptors and its archive's, whatever `archive_fd` is.
  Descriptor archive(::fcntl(archive_fd, F_DUPFD_CLOEXEC, 10));
  if (!archive.IsOpen()) {
    h.error = errno;
    return h;
  }
  {
    SpawnSetup setup(archive.Get(), write_end.Get());
    h.error = setup.Spawn(program, std::move(argv), h.child);
  }
  // The child holds its own copies: with the write end open here the pipe would never end.
  archive.Reset();
  write_end.Reset();
  if (h.error != 0) {
    h.child = -1;
    return h;
  }
  h.out = std::move(read_end);
  return h;
}

// The exit of `child`, waited for: 0 when it exited with 0.
int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// A little JSON reader for lsar's listing in pure ASCII (-ja): objects, arrays, strings with
// \u escapes, numbers and words.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool Failed() const { return failed_; }

  // The members of the listing's "lsarContents".
  std::vector<UnarMember> Members() {
    std::vector<UnarMember> members;
    ForEachKey([&](const std::string& key) {
      if (key != "lsarContents") return SkipValue();
      return ForEachElement([&] {
        UnarMember member;
        bool named = false;
        bool folder = false;
        const bool ok = ForEachKey([&](const std::string& field) {
          if (field == "XADFileName") {
            named = true;
            return String(member.name);
          }
          if (field == "XADIndex") return Number(member.index);
          if (field == "lsarTestResult") {
            std::string result;
            if (!String(result)) return false;
            if (result == "wrong_checksum") {
              member.failure = ListFailure::Of(ListFailure::Kind::kUnarChecksum, result);
            } else if (result != "ok" && result != "unknown") {
              member.failure = ListFailure::Of(ListFailure::Kind::kUnarTest, result);
            }
            return true;
          }
          if (field == "XADIsDirectory" || field == "XADIsLink") {
            std::string word;
            if (!Word(word)) return false;
            folder = folder || word == "true" || word == "1";
            return true;
          }
          return SkipValue();
        });
        if (ok && named && !folder) members.push_back(std::move(member));
        return ok;
      });
    });
    return members;
  }

 private:
  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }

  template <typename Body>
  bool ForEachKey(const Body& body) {
    if (!Take('{')) return Fail();
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(key) || !Take(':') || !body(key)) return Fail();
    } while (Take(','));
    return Take('}') || Fail();
  }

  template <typename Body>
  bool ForEachElement(const Body& body) {
    if (!Take('[')) return Fail();
    if (Take(']')) return true;
    do {
      if (!body()) return Fail();
    } while (Take(','));
    return Take(']') || Fail();
  }

  bool SkipValue() {
    Blanks();
    if (at_ >= text_.size()) return Fail();
    std::string ignored;
    switch (text_[at_]) {
      case '{':
        return ForEachKey([&](const std::string&) { return SkipValue(); });
      case '[':
        return ForEachElement([&] { return SkipValue(); });
      case '"':
        return String(ignored);
      default:
        return Word(ignored);
    }
  }

  // A number, true, false or null, as it stands.
  bool Word(std::string& word) {
    Blanks();
    const std::size_t from = at_;
    while (at_ < text_.size() && std::strchr(",}] \r\n\t", text_[at_]) == nullptr) ++at_;
    word = std::string(text_.substr(from, at_ - from));
    return !word.empty() || Fail();
  }

  bool Number(std::uint64_t& n) {
    std::string word;
    if (!Word(word)) return false;
    char* end = nullptr;
    n = std::strtoull(word.c_str(), &end, 10);
    return (*end == '\0' && word[0] != '-') || Fail();
  }

  bool String(std::string& out) {
    if (!Take('"')) return Fail();
    out.clear();
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case 'n':
        case 'r':
        case 't':
        case 'b':
        case 'f':
          out += '?';  // a control character in a name is shown as '?'
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex(code)) return Fail();
          if (code >= 0xD800 && code < 0xDC00 && HasAt(text_, at_, "\\u")) {
            at_ += 2;
            std::uint32_t low = 0;
            if (!Hex(low)) return Fail();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          out += e;
      }
    }
    return Fail();
  }

  bool Hex(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (v < 0) return false;
      code = code * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x20 || code == 0x7F) {
      out += '?';
    } else if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<std::string_view> UnarFormatOf(std::string_view head) {
  using namespace std::string_view_literals;
  if (const auto arc = ArcFormatOf(head)) return arc;
  if (HasAt(head, 0, "ZOO "sv) && HasAt(head, 20, "\xdc\xa7\xc4\xfd"sv)) return "ZOO";
  if (HasAt(head, 0, "\x60\xea"sv) && head.size() >= 4) {
    const unsigned size = static_cast<unsigned char>(head[2]) |
                          static_cast<unsigned>(static_cast<unsigned char>(head[3])) << 8;
    if (size > 0 && size <= 2600) return "ARJ";
  }
  return std::nullopt;
}

std::variant<UnarListing, ListFailure> ListUnarArchive(int fd, std::string_view format) {
  const std::optional<std::string> lsar_path = FindProgram("lsar");
  const std::optional<std::string> unar_path = FindProgram("unar");
  if (!lsar_path || !unar_path) {
    return ListFailure::Of(ListFailure::Kind::kNoUnar, std::string(format));
  }
  // Tested too: unar writing to a pipe says nothing of a checksum that fails.
  Helper lsar = RunHelper(fd, *lsar_path, {"lsar", "-t", "-ja", "-nr", kChildArchivePath});
  if (lsar.error != 0) {
    return ListFailure::System(lsar.error, ListFailure::Kind::kLsarNotRun);
  }
  const Descriptor out(std::move(lsar.out));
  std::string listing;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ReadSome(out.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    if (listing.size() < kListingLimit) listing.append(buffer, static_cast<std::size_t>(n));
  }
  // A member whose test fails makes lsar's status 1: its listing is still whole.
  const int status = WaitFor(lsar.child);
  JsonReader reader(listing);
  std::vector<UnarMember> members = reader.Members();
  const bool tested_bad = std::any_of(members.begin(), members.end(),
                                      [](const UnarMember& m) { return m.failure.has_value(); });
  if (reader.Failed() || (status != 0 && !tested_bad)) {
    return ListFailure::Ended(ListFailure::Kind::kLsarRefused, status, std::string(format));
  }
  return UnarListing{*unar_path, std::move(members)};
}

UnarMemberSource::UnarMemberSource(int fd, const std::string& unar_path, const UnarMember& member)
    : failure_(member.failure) {
  Helper unar = RunHelper(
      fd, unar_path,
      {"unar", "-q", "-nr", "-o", "-", "-i", kChildArchivePath, std::to_string(member.index)});
  pipe_ = std::move(unar.out);
  child_ = unar.child;
  spawn_error_ = unar.error;
}

UnarMemberSource::~UnarMemberSource() {
  // Before the wait: a helper that outlives the signal ends on the closed pipe.
  pipe_.Reset();
  if (child_ > 0) {
    // Read no further: it need not write the rest.
    ::kill(child_, SIGTERM);
    WaitFor(child_);
  }
}

std::size_t UnarMemberSource::Read(char* to, std::size_t size) {
  if (spawn_error_ != 0) {
    throw ListFailure::System(spawn_error_, ListFailure::Kind::kUnarNotRun);
  }
  if (!pipe_.IsOpen()) return 0;
  const ssize_t n = ReadSome(pipe_.Get(), to, size);
  if (n > 0) return static_cast<std::size_t>(n);
  const int err = n < 0 ? errno : 0;
  pipe_.Reset();
  const int status = WaitFor(child_);
  child_ = -1;
  if (err != 0) throw ListFailure::System(err);
  if (status != 0) throw ListFailure::Ended(ListFailure::Kind::kUnarFailed, status);
  if (failure_) throw *failure_;
  return 0;
}

std::variant<int, ListFailure> CopyToTemporaryFile(ByteSource& source) {
  const char* const folder = std::getenv("TMPDIR");
  std::string path =
      JoinPath(folder != nullptr && *folder != '\0' ? folder : "/tmp", "dialsift.XXXXXX");
  Descriptor fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.IsOpen()) return ListFailure::System(errno, ListFailure::Kind::kNoTemporaryFile);
  // Gone from its folder at once: nothing is left behind, whatever ends the run.
  ::unlink(path.c_str());
  const auto buffer = std::make_unique<char[]>(std::size_t{64} << 10);
  std::uint64_t copied = 0;
  for (;;) {
    const std::size_t n = source.Read(buffer.get(), std::size_t{64} << 10);
    if (n == 0) break;
    copied += n;
    if (copied > kUnarCopyLimit) return ListFailure::Of(ListFailure::Kind::kTooLargeForUnar);
    if (const int err = WriteEvery(fd.Get(), {buffer.get(), n}); err != 0) {
      return ListFailure::System(err, ListFailure::Kind::kTemporaryWrite);
    }
  }
  return fd.Release();
}

}  // namespace dialsift
