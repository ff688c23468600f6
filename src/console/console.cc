#include "console/console.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "base/descriptor.h"
#include "base/interrupt.h"
#include "console/terminal_text.h"

namespace dialsift {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

constexpr std::string_view kBrightColour = "\x1b[1;97m";
constexpr std::string_view kNormalColour = "\x1b[0m";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClearToLineEnd = "\x1b[K";
constexpr std::string_view kBell = "\a";

// What a signal handler needs to put the terminal right: the fd of the live terminal console
// (the one made last; -1 when there is none) and whether its terminal may still show the
// cursor hidden or the colour changed. A flag is raised before its sequence is queued and lowered
// only once the undoing sequence has been written, so a signal in between errs towards restoring.
volatile std::sig_atomic_t g_signal_fd = -1;
volatile std::sig_atomic_t g_cursor_hidden = 0;
volatile std::sig_atomic_t g_colour_changed = 0;
// What the console has asked of the terminal, sent or still queued, which a terminal taken
// back after a stop is given again; and whether a stop has restored the terminal since. Queued
// sequences follow the ones given again, so the terminal ends where the console meant it to.
volatile std::sig_atomic_t g_want_cursor_hidden = 0;
volatile std::sig_atomic_t g_want_colour_changed = 0;
volatile std::sig_atomic_t g_suspended = 0;
int g_signal_owner = 0;  // serial of the console those flags describe
int g_last_serial = 0;

// A 64 KiB output buffer on a file descriptor the console does not own. After the first
// failed write it drops everything: the console is lost, the run goes on. A reader that went
// away is such a failure (EPIPE), since the run ignores SIGPIPE.
class FdOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

  // Whether `size` more bytes can be queued without a write.
  bool Fits(std::size_t size) const { return buffer_.size() + size <= kBufferSize; }

  // `line` and its end, as two Appends, in one step: a hit is shown so.
  void AppendLine(std::string_view line, char end) {
    if (buffer_.size() + line.size() < kBufferSize) {
      buffer_.append(line);
      buffer_.push_back(end);
      return;
    }
    Append(line);
    Append(std::string_view(&end, 1));
  }

  void Append(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= kBufferSize) {
      buffer_.append(bytes);
      return;
    }
    // Gathered with what waits, the bytes are sent where they stand, not copied.
    if (!broken_ && WriteEvery(fd_, buffer_, bytes) != 0) broken_ = true;
    buffer_.clear();
  }

  void Flush() {
    if (buffer_.empty()) return;
    Send(buffer_);
    buffer_.clear();
  }

 private:
  void Send(std::string_view bytes) {
    if (!broken_ && WriteEvery(fd_, bytes) != 0) broken_ = true;
  }

  int fd_;
  bool broken_ = false;
  std::string buffer_;
};

class PlainConsole final : public Console {
 public:
  explicit PlainConsole(int fd) : out_(fd) {}
  ~PlainConsole() override { out_.Flush(); }

  void Write(std::string_view text) override { out_.Append(text); }
  void EndLine() override { out_.Append("\n"); }
  void WriteLine(std::string_view text) override { out_.AppendLine(text, '\n'); }
  void WriteEndedLines(std::string_view lines, std::string_view end) override {
    if (end == "\n") {
      out_.Append(lines);
      return;
    }
    // The lines hold no CR of their own: every one ends a line, shown "\n" alone.
    for (std::size_t from = 0; from < lines.size();) {
      std::size_t cr = lines.find('\r', from);
      if (cr == std::string_view::npos) cr = lines.size();
      out_.Append(lines.substr(from, cr - from));
      from = cr + 1;
    }
  }
  void ShowProgress(std::string_view) override {}
  bool ShowsProgress() const override { return false; }
  bool WritesTextAsItStands() const override { return true; }
  void ClearToLineEnd() override {}
  void SetTextColour(TextColour) override {}
  void SetCursorVisible(bool) override {}
  void StartTone(int) override {}
  void StopTone() override {}
  void Wait(int) override {}
  void Flush() override { out_.Flush(); }
  void Restore() override { out_.Flush(); }

 private:
  FdOutput out_;
};

class TerminalConsole final : public Console {
 public:
  TerminalConsole(int fd, bool utf8) : out_(fd), utf8_(utf8), serial_(++g_last_serial) {
    g_signal_fd = -1;
    g_cursor_hidden = 0;
    g_colour_changed = 0;
    g_want_cursor_hidden = 0;
    g_want_colour_changed = 0;
    g_suspended = 0;
    g_signal_owner = serial_;
    g_signal_fd = fd;
  }

  ~TerminalConsole() override {
    out_.Flush();
    if (OwnsSignalState()) {
      g_signal_fd = -1;
      g_signal_owner = 0;
    }
  }

  void Write(std::string_view text) override {
    if (text.empty()) return;
    scratch_.clear();
    AppendTerminalText(scratch_, text, utf8_);
    Queue(scratch_);
    mark_known_ = false;
  }

  void EndLine() override {
    // onlcr turns "\n" into CR LF on the way to the screen.
    Queue("\n");
    Flush();
    mark_known_ = false;
  }

  void ShowProgress(std::string_view mark) override {
    scratch_.clear();
    AppendTerminalText(scratch_, mark, utf8_);
    if (mark_known_ && scratch_ == shown_mark_) return;
    Queue(scratch_);
    Queue("\r");
    Flush();
    shown_mark_ = scratch_;
    mark_known_ = true;
  }

  void ClearToLineEnd() override {
    Queue(kClearToLineEnd);
    mark_known_ = false;
  }

  void SetTextColour(TextColour colour) override {
    const bool bright = colour == TextColour::kBright;
    if (OwnsSignalState()) {
      g_want_colour_changed = bright ? 1 : 0;
      if (bright) g_colour_changed = 1;
    }
    Queue(bright ? kBrightColour : kNormalColour);
    colour_changed_ = bright;
  }

  void SetCursorVisible(bool visible) override {
    cursor_hidden_ = !visible;
    if (visible) {
      if (OwnsSignalState()) g_want_cursor_hidden = 0;
      Queue(kShowCursor);
      return;
    }
    if (OwnsSignalState()) {
      g_want_cursor_hidden = 1;
      // Stopped and continued, perhaps in the background: the cursor is hidden once the run
      // has the terminal again, not on a terminal the shell is using.
      if (g_suspended != 0) return;
      g_cursor_hidden = 1;
    }
    Queue(kHideCursor);
  }

  void StartTone(int) override { Queue(kBell); }
  void StopTone() override {}

  void Wait(int ms) override {
    Flush();
    if (ms <= 0) return;
    timespec left{ms / 1000, (ms % 1000) * 1'000'000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  void Flush() override {
    if (OwnsSignalState() && g_suspended != 0) {
      const HeldSignals held;
      ResumeTerminalAfterSignal();
    }
    out_.Flush();
    if (OwnsSignalState()) {
      g_cursor_hidden = cursor_hidden_ ? 1 : 0;
      g_colour_changed = colour_changed_ ? 1 : 0;
    }
  }

  void Restore() override {
    if (cursor_hidden_) SetCursorVisible(true);
    if (colour_changed_) SetTextColour(TextColour::kNormal);
    Flush();
  }

 private:
  bool OwnsSignalState() const { return g_signal_owner == serial_; }

  // Every byte for the terminal goes through here, so that a full buffer is sent by Flush,
  // which first takes the terminal back after a stop.
  void Queue(std::string_view bytes) {
    if (!out_.Fits(bytes.size())) Flush();
    out_.Append(bytes);
  }

  FdOutput out_;
  bool utf8_;
  int serial_;
  bool cursor_hidden_ = false;
  bool colour_changed_ = false;
  // The mark last drawn on the cursor's row, while nothing else has touched the row.
  bool mark_known_ = false;
  std::string shown_mark_;
  std::string scratch_;
};

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t k = 0;
    while (k < part.size() && lower(text[at + k]) == lower(part[k])) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

}  // namespace

bool IsTerminal(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

bool TerminalUsesUtf8() {
  // Read from the environment rather than through setlocale, which would also change the
  // program's own character rules.
  return LocaleUsesUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

std::unique_ptr<Console> MakeConsole(int fd) {
  if (!IsTerminal(fd)) return MakePlainConsole(fd);
  return MakeTerminalConsole(fd, TerminalUsesUtf8());
}

std::unique_ptr<Console> MakePlainConsole(int fd) { return std::make_unique<PlainConsole>(fd); }

std::unique_ptr<Console> MakeTerminalConsole(int fd, bool utf8) {
  return std::make_unique<TerminalConsole>(fd, utf8);
}

bool LocaleUsesUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* name : {lc_all, lc_ctype, lang}) {
    if (name == nullptr || *name == '\0') continue;
    return ContainsIgnoringCase(name, "UTF-8") || ContainsIgnoringCase(name, "UTF8");
  }
  return false;
}

void RestoreTerminalAfterSignal() {
  const int saved_errno = errno;
  const int fd = g_signal_fd;
  if (fd >= 0) {
    if (g_cursor_hidden != 0) WriteEvery(fd, kShowCursor);
    if (g_colour_changed != 0) WriteEvery(fd, kNormalColour);
    g_cursor_hidden = 0;
    g_colour_changed = 0;
    g_suspended = 1;
  }
  errno = saved_errno;
}

void ResumeTerminalAfterSignal() {
  const int saved_errno = errno;
  const int fd = g_signal_fd;
  // Only the foreground may change the terminal; in the background the shell is using it.
  if (fd >= 0 && g_suspended != 0 && ::tcgetpgrp(fd) == ::getpgrp()) {
    g_suspended = 0;
    if (g_want_cursor_hidden != 0) {
      g_cursor_hidden = 1;
      WriteEvery(fd, kHideCursor);
    }
    if (g_want_colour_changed != 0) {
      g_colour_changed = 1;
      WriteEvery(fd, kBrightColour);
    }
  }
  errno = saved_errno;
}

void RecordingConsole::Write(std::string_view text) {
  text_ += text;
  transcript_ += text;
}

void Console::WriteEndedLines(std::string_view lines, std::string_view end) {
  for (std::size_t from = 0; from < lines.size();) {
    std::size_t at = lines.find(end, from);
    if (at == std::string_view::npos) at = lines.size();
    WriteLine(lines.substr(from, at - from));
    from = at + end.size();
  }
}

void RecordingConsole::EndLine() {
  text_ += '\n';
  transcript_ += '\n';
}

void RecordingConsole::ShowProgress(std::string_view mark) {
  transcript_ += "{progress ";
  transcript_ += mark;
  transcript_ += '}';
}

void RecordingConsole::ClearToLineEnd() { transcript_ += "{clear}"; }

void RecordingConsole::SetTextColour(TextColour colour) {
  transcript_ += colour == TextColour::kBright ? "{bright}" : "{normal}";
}

void RecordingConsole::SetCursorVisible(bool visible) {
  transcript_ += visible ? "{cursor on}" : "{cursor off}";
}

void RecordingConsole::StartTone(int hz) { transcript_ += "{tone " + std::to_string(hz) + "}"; }

void RecordingConsole::StopTone() { transcript_ += "{tone off}"; }

void RecordingConsole::Wait(int ms) { transcript_ += "{wait " + std::to_string(ms) + "}"; }

void RecordingConsole::Restore() { transcript_ += "{restore}"; }

}  // namespace dialsift
