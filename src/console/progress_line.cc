#include "console/progress_line.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/descriptor.h"
#include "base/interrupt.h"
#include "console/console.h"
#include "console/terminal_text.h"

namespace dialsift {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr std::size_t kDefaultColumns = 80;

// What a signal handler needs to erase the live line: its terminal (-1 when none) and whether
// it may show the line. The flag is raised before a drawing is written and lowered only once
// the erasing is, so a signal in between errs towards erasing.
std::atomic<int> g_fd{-1};
std::atomic<int> g_shown{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// The bytes of `text` that fill at most `columns` columns, whole characters only: on UTF-8 a
// character is a lead byte and its continuation bytes, elsewhere each byte is one.
std::size_t PrefixOfColumns(std::string_view text, bool utf8, std::size_t columns) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (utf8 && (byte & 0xC0) == 0x80) continue;
    if (used == columns) return i;
    ++used;
  }
  return text.size();
}

// Whether `fd` is a regular file or /dev/null: output nobody watches as it comes.
bool IsFileOrNull(int fd) {
  struct stat out {};
  if (::fstat(fd, &out) != 0) return false;
  if (S_ISREG(out.st_mode)) return true;
  struct stat null {};
  return S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev;
}

}  // namespace

std::string ProgressBytes(std::uint64_t bytes) {
  constexpr std::uint64_t kUnit = 1024;
  if (bytes < kUnit) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* unit = " KB";
  std::uint64_t size = kUnit;
  if (bytes >= kUnit * kUnit * kUnit) {
    unit = " GB";
    size = kUnit * kUnit * kUnit;
  } else if (bytes >= kUnit * kUnit) {
    unit = " MB";
    size = kUnit * kUnit;
  }
  return std::to_string(bytes / size) + "." + std::to_string(bytes % size * 10 / size) + unit;
}

std::string ProgressText(const ProgressCounts& counts, bool utf8, std::size_t columns) {
  std::string text = std::to_string(counts.lists_done) + " of " +
                     std::to_string(counts.lists_found) +
                     (counts.lists_found == 1 ? " list, " : " lists, ") +
                     ProgressBytes(counts.bytes_read) + " read";
  if (!counts.name.empty()) {
    text += ": ";
    AppendTerminalText(text, counts.name, utf8);
  }
  const std::size_t fits = columns > 1 ? columns - 1 : 0;
  text.resize(PrefixOfColumns(text, utf8, fits));
  return text;
}

ProgressLine::ProgressLine(int fd, bool utf8, Clock::time_point start)
    : fd_(fd), utf8_(utf8), last_drawn_(start) {
  g_shown.store(0);
  g_fd.store(fd);
}

ProgressLine::~ProgressLine() {
  Erase();
  int mine = fd_;
  g_fd.compare_exchange_strong(mine, -1);
}

void ProgressLine::Found() {
  const std::lock_guard lock(mutex_);
  ++counts_.lists_found;
}

void ProgressLine::Withdrawn() {
  const std::lock_guard lock(mutex_);
  if (counts_.lists_found > 0) --counts_.lists_found;
}

void ProgressLine::Reading(std::string_view name) {
  const std::lock_guard lock(mutex_);
  counts_.name.assign(name);
}

void ProgressLine::Read(std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  counts_.bytes_read += bytes;
}

void ProgressLine::Done() {
  const std::lock_guard lock(mutex_);
  ++counts_.lists_done;
}

void ProgressLine::Tick(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  if (counts_.name.empty() || now - last_drawn_ < kRedrawInterval) return;
  // Only the foreground may draw; in the background the shell is using the terminal.
  const pid_t foreground = ::tcgetpgrp(fd_);
  if (foreground >= 0 && foreground != ::getpgrp()) return;
  std::string text = ProgressText(counts_, utf8_, TerminalColumns(fd_));
  if (g_shown.load() != 0 && text == drawn_) return;
  std::string line;
  line.reserve(text.size() + 8);
  line += '\r';
  line += text;
  line += "\x1b[K";
  g_shown.store(1);
  // This write and the line's others leave a failure untold: a lost standard error must not
  // end the run.
  WriteEvery(fd_, line);
  // A stop in the middle erased what was written so far, and the rest has followed since.
  g_shown.store(1);
  drawn_ = std::move(text);
  last_drawn_ = now;
}

void ProgressLine::Message(std::string_view text) {
  const std::lock_guard lock(mutex_);
  EraseLocked();
  WriteEvery(fd_, text);
}

void ProgressLine::Erase() {
  const std::lock_guard lock(mutex_);
  EraseLocked();
}

void ProgressLine::EraseLocked() {
  if (g_shown.load() == 0) return;
  WriteEvery(fd_, kEraseLine);
  g_shown.store(0);
}

std::unique_ptr<ProgressDisplay> ProgressDisplay::ForStandardError(Wanted wanted) {
  if (wanted == Wanted::kNever) return nullptr;
  if (wanted == Wanted::kAuto && (!IsTerminal(STDERR_FILENO) || !IsFileOrNull(STDOUT_FILENO))) {
    return nullptr;
  }
  // Without a thread to draw it, the run goes on without the line.
  try {
    return std::make_unique<ProgressDisplay>(STDERR_FILENO, TerminalUsesUtf8());
  } catch (const std::system_error&) {
    return nullptr;
  }
}

ProgressDisplay::ProgressDisplay(int fd, bool utf8) : line_(fd, utf8, ProgressLine::Clock::now()) {
  const sigset_t handled = HeldSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &handled, &old_mask_);
  try {
    thread_ = std::thread([this] { Draw(); });
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    throw;
  }
}

ProgressDisplay::~ProgressDisplay() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  line_.Erase();
  // A signal that came meanwhile is taken here, the line erased.
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void ProgressDisplay::Draw() {
  // The signals the making thread held, this one takes.
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  std::unique_lock lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, ProgressLine::kRedrawInterval);
    if (stop_) break;
    lock.unlock();
    line_.Tick(ProgressLine::Clock::now());
    lock.lock();
  }
}

void EraseProgressLineAfterSignal() {
  const int saved_errno = errno;
  const int fd = g_fd.load();
  if (fd >= 0 && g_shown.load() != 0) {
    WriteEvery(fd, kEraseLine);
    g_shown.store(0);
  }
  errno = saved_errno;
}

}  // namespace dialsift
