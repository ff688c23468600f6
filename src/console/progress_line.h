// A run's progress on standard error: one line, redrawn in place at most ten times a second,
// saying how many lists are done of those found so far and how many bytes were read. It shares
// its terminal with the run's messages, so it is erased before each of them, at the end, and
// by the signal handlers, and it is drawn by a thread of its own so that it stays current while
// the run waits on a slow list.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace dialsift {

/// How far a run has come, as the progress line tells it.
struct ProgressCounts {
  std::uint64_t lists_done = 0;
  std::uint64_t lists_found = 0;
  std::uint64_t bytes_read = 0;
  /// The list being read, as the run names it.
  std::string name;
};

/// `bytes` as the progress line shows it: "812 bytes", else tenths of KB, MB or GB of 1,024
/// (cut, never rounded up).
std::string ProgressBytes(std::uint64_t bytes);

/// The progress line's text for `counts`, as a terminal of `columns` columns is sent it, without
/// the controls that put it in place: "3 of 12 lists, 1.4 MB read: NAME", the name shown as
/// list text is (AppendTerminalText with `utf8`), all cut to `columns - 1` columns so that it
/// never wraps.
std::string ProgressText(const ProgressCounts& counts, bool utf8, std::size_t columns);

/// The progress line on terminal `fd`: the counts come from any thread, Tick draws them. One
/// line is live at a time, the one made last, which EraseProgressLineAfterSignal erases.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  /// The shortest time between two drawings, and from `start` to the first.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  ProgressLine(int fd, bool utf8, Clock::time_point start);
  /// Erases the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// A list was found.
  void Found();
  /// A list found is an archive, whose members are counted in its place.
  void Withdrawn();
  /// `name` is the list being read now.
  void Reading(std::string_view name);
  /// `bytes` more were read.
  void Read(std::uint64_t bytes);
  /// A list was done.
  void Done();

  /// Draws the line at `now` when it has something new to show (or was erased) and a redraw
  /// interval has passed since the last drawing. Never before a list is named to it, and never
  /// while the run is in the terminal's background.
  void Tick(Clock::time_point now);
  /// Writes `text` on the terminal, the line erased first; it is drawn again at a later Tick.
  void Message(std::string_view text);
  /// Erases the line if it is shown.
  void Erase();

 private:
  void EraseLocked();

  int fd_;
  bool utf8_;
  std::mutex mutex_;
  ProgressCounts counts_;
  std::string drawn_;  // the text last drawn
  Clock::time_point last_drawn_;
};

/// The progress line of a run whose hits go to standard output, on standard error, drawn by a
/// thread of its own every redraw interval. While it lives, the signals the run's handlers take
/// are held in the thread that made it and taken by the drawing thread, so that a handler never
/// runs in the middle of a drawing done elsewhere; threads made meanwhile inherit the hold.
class ProgressDisplay {
 public:
  /// Whether the line is wanted: as the outputs decide, or as the user said.
  enum class Wanted { kAuto, kAlways, kNever };
  /// The display on standard error when a thread can be made for it and it is wanted: with
  /// kAuto when standard error is a terminal and standard output a regular file or /dev/null
  /// (a pipe's reader may be a pager on the same terminal); else null.
  static std::unique_ptr<ProgressDisplay> ForStandardError(Wanted wanted = Wanted::kAuto);

  /// Draws on `fd`; throws std::system_error when the thread cannot be made, nothing held.
  ProgressDisplay(int fd, bool utf8);
  /// Stops the drawing, erases the line and lets the signals in again.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  /// The line, to tell it the counts and to write messages over it.
  ProgressLine& Line() { return line_; }

 private:
  void Draw();

  ProgressLine line_;
  sigset_t old_mask_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

/// For a signal handler: erases the live progress line if it is shown. Async-signal-safe
/// (write(2) only); keeps errno.
void EraseProgressLineAfterSignal();

}  // namespace dialsift
