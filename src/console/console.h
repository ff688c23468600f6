// The console: what a run shows, behind one interface with three faces. A terminal gets
// colours, cursor control, an in-place progress mark and the bell; a pipe or file gets the
// plain text alone; tests get a recorder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace dialsift {

/// Text colours the program uses.
enum class TextColour { kNormal = 7, kBright = 15 };

/// The console and tone operations a run relies on.
class Console {
 public:
  virtual ~Console() = default;

  /// Writes text at the cursor.
  virtual void Write(std::string_view text) = 0;
  /// Ends the current line.
  virtual void EndLine() = 0;
  /// Shows `mark` at the start of the current line, cursor left before it, so the next
  /// output overwrites it. Only a terminal shows it, and only when the sight would change.
  virtual void ShowProgress(std::string_view mark) = 0;
  /// Whether ShowProgress can show anything; where not, a search need not count its lines.
  virtual bool ShowsProgress() const { return true; }
  /// Whether Write sends text as it stands and EndLine is "\n", with no control of the screen
  /// between them: text made elsewhere may then come as one Write.
  virtual bool WritesTextAsItStands() const { return false; }
  /// Clears from the cursor to the end of the line, cursor unmoved.
  virtual void ClearToLineEnd() = 0;
  /// Colour of the text written from now on.
  virtual void SetTextColour(TextColour colour) = 0;
  /// Shows or hides the text cursor.
  virtual void SetCursorVisible(bool visible) = 0;
  /// Speaker on at `hz`; a terminal rings its bell instead.
  virtual void StartTone(int hz) = 0;
  /// Speaker off.
  virtual void StopTone() = 0;
  /// Waits `ms` milliseconds where the tone is heard; elsewhere returns at once.
  virtual void Wait(int ms) = 0;
  /// Sends everything written so far.
  virtual void Flush() = 0;
  /// Undoes what the run changed (cursor shown, normal colours) and flushes. Called on
  /// every way the program ends.
  virtual void Restore() = 0;

  /// Writes `text` and ends the line.
  virtual void WriteLine(std::string_view text) {
    Write(text);
    EndLine();
  }
  /// WriteLine for each of `lines`, whole lines each ended by `end` ("\n" or "\r\n"), which
  /// hold no CR or LF of their own.
  virtual void WriteEndedLines(std::string_view lines, std::string_view end);
};

/// Whether `fd` is taken for a terminal: a tty, with TERM set, not empty and not "dumb".
bool IsTerminal(int fd);

/// Whether the terminal's locale, from the environment, uses UTF-8 (LocaleUsesUtf8).
bool TerminalUsesUtf8();

/// The console for file descriptor `fd` (standard output), decided once: a terminal when
/// `fd` is a tty and TERM is set and not "dumb", else the plain stream. The console does
/// not own `fd`, and ignores its write errors: a lost console must not stop the run (the run
/// ignores SIGPIPE, so a reader that went away is a write error like any other).
std::unique_ptr<Console> MakeConsole(int fd);

/// The plain stream: text and line ends ("\n") only, block-buffered (64 KiB), flushed by
/// Flush, Restore and its destructor.
std::unique_ptr<Console> MakePlainConsole(int fd);

/// The terminal: ANSI controls, in-place progress, bell; every line shown at once. Text never
/// sends control bytes raw; `utf8` says whether the terminal's locale uses UTF-8, where a
/// Write that is not UTF-8 shows as code page 437 (each Write is judged whole).
std::unique_ptr<Console> MakeTerminalConsole(int fd, bool utf8);

/// Whether the locale named by LC_ALL, else LC_CTYPE, else LANG (unset or empty skipped)
/// uses UTF-8; null stands for an unset variable.
bool LocaleUsesUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

/// For a signal handler: shows the cursor and resets the colours if the live terminal
/// console changed them; from then on the console hides no cursor until the terminal is taken
/// back (ResumeTerminalAfterSignal). Async-signal-safe (write(2) only); keeps errno.
void RestoreTerminalAfterSignal();

/// For a signal handler, once continued after a stop: gives the terminal back the hidden
/// cursor and the colour the live terminal console had asked for, if the run is in the
/// terminal's foreground group; else the console does so at its first write in the
/// foreground. Async-signal-safe; keeps errno.
void ResumeTerminalAfterSignal();

/// Records a run for tests: Text() is what a pipe would get, Transcript() that with every
/// control shown as a token in braces ("{bright}", "{normal}", "{cursor off}", "{cursor on}",
/// "{clear}", "{progress MARK}", "{tone HZ}", "{tone off}", "{wait MS}", "{restore}").
class RecordingConsole : public Console {
 public:
  /// With `shows_progress` false the recorder stands in for a pipe, which shows no progress.
  explicit RecordingConsole(bool shows_progress = true) : shows_progress_(shows_progress) {}

  // Overrides as above; ShowProgress records every call, shown or not on a terminal.
  bool ShowsProgress() const override { return shows_progress_; }
  void Write(std::string_view text) override;
  void EndLine() override;
  void ShowProgress(std::string_view mark) override;
  void ClearToLineEnd() override;
  void SetTextColour(TextColour colour) override;
  void SetCursorVisible(bool visible) override;
  void StartTone(int hz) override;
  void StopTone() override;
  void Wait(int ms) override;
  void Flush() override {}
  void Restore() override;

  /// The plain stream: text and "\n" line ends.
  const std::string& Text() const { return text_; }
  /// Text and line ends with every other call as its token.
  const std::string& Transcript() const { return transcript_; }

 private:
  bool shows_progress_;
  std::string text_;
  std::string transcript_;
};

}  // namespace dialsift
