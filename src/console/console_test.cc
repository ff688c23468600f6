/*
 * Checks the consoles by the exact bytes they send: a test runs a script of console calls and
 * compares what arrived with a literal. Most cases write to a temporary file, which can be read
 * back in the middle of a run; those that depend on a tty use a pseudo-terminal, where a line end
 * arrives as CR LF. The stop-and-continue cases need a session and process groups of their own, so
 * they run in a child and hand the screen back as a string. Terminal consoles share process-wide
 * signal state that belongs to the one made last, so the signal tests keep no more than one of
 * them alive at a time.
 */
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using Script = std::function<void(Console&)>;

// An unnamed temporary file standing in for standard output.
class CapturedOutput {
 public:
  CapturedOutput() : file_(std::tmpfile()) {}
  ~CapturedOutput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // The descriptor stays owned by file_. The console writes to it directly, past the stdio buffer,
  // so nothing has to be flushed here before Contents reads.
  int fd() const { return fileno(file_); }

  std::string Contents() const {
    std::string all;
    char chunk[65536];
    off_t at = 0;
    ssize_t n;
    // pread takes its own offset and leaves the one the console writes at alone. A test can
    // therefore look in the middle of a run and the next write still lands at the end.
    while ((n = ::pread(fd(), chunk, sizeof chunk, at)) > 0) {
      all.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
    return all;
  }

 private:
  std::FILE* file_;
};

// What a console of `make` sends for `script`, the console ended by its destructor.
std::string Output(const std::function<std::unique_ptr<Console>(int)>& make, const Script& script) {
  // Declared outside the block so that it outlives the console: the destructor's flush still needs
  // the descriptor, and the contents are read after that flush.
  CapturedOutput out;
  {
    std::unique_ptr<Console> console = make(out.fd());
    script(*console);
  }
  return out.Contents();
}

std::string PlainOutput(const Script& script) { return Output(MakePlainConsole, script); }

std::string TerminalOutput(const Script& script, bool utf8 = true) {
  return Output([utf8](int fd) { return MakeTerminalConsole(fd, utf8); }, script);
}

// Everything a run does, list bytes that a terminal must not see raw included.
void WholeRun(Console& c) {
  // The calls are picked so that the three faces differ: controls vanish on the plain stream,
  // become escape sequences on a terminal and become tokens in the recorder.
  c.SetCursorVisible(false);
  c.WriteLine("DIALSIFT.EXE  Version 1.4");
  c.EndLine();
  c.SetTextColour(TextColour::kBright);
  c.WriteLine("bright");
  c.SetTextColour(TextColour::kNormal);
  // The repeated first mark tells the faces apart: a terminal draws it once, while the recorder
  // notes all three calls.
  for (const char* mark : {"\\ 231", "\\ 231", "| 231"}) c.ShowProgress(mark);
  c.ClearToLineEnd();
  c.WriteLine("(908) 231-1234 \x1b[2J\x82\xb3\tBoard");
  c.StartTone(2000);
  c.Wait(1);
  c.StopTone();
  c.Wait(1);
  c.Write("Saved List to ");
  c.Write("NJ.LOC");
  c.EndLine();
  c.Flush();
  c.SetCursorVisible(true);
  c.Restore();
}

TEST(PlainConsoleTest, SendsTheTextAndLineEndsAlone) {
  // The ESC and the high bytes come through unchanged, since the plain stream does no translation;
  // colours, marks, tones and cursor calls leave no byte behind.
  EXPECT_EQ(PlainOutput(WholeRun),
            "DIALSIFT.EXE  Version 1.4\n\nbright\n(908) 231-1234 \x1b[2J\x82\xb3\tBoard\n"
            "Saved List to NJ.LOC\n");
}

// Lines made elsewhere, ended as their list's lines are, show as WriteLine shows each: on the
// plain stream and on any other console alike.
TEST(PlainConsoleTest, EndedLinesShowAsLinesEach) {
  const auto ended = [](std::string_view end) {
    // `end` is captured by value because the parameter is gone by the time the script runs.
    return [end](Console& c) {
      c.WriteLine("before");
      // Two ends in a row make an empty line in the middle, which must not be dropped. With "\r\n"
      // the plain stream cuts at each CR: it sends bytes 0 to 13, then "\n", then "\nx", then
      // "\n".
      const std::string lines =
          "(908) 231-1234" + std::string(end) + std::string(end) + "x" + std::string(end);
      c.WriteEndedLines(lines, end);
      c.WriteLine("after");
    };
  };
  for (const std::string_view end : {"\r\n", "\n"}) {
    EXPECT_EQ(PlainOutput(ended(end)), "before\n(908) 231-1234\n\nx\nafter\n");
    // The recorder does not override WriteEndedLines, so this covers the base version, which finds
    // `end` and calls WriteLine for each piece.
    RecordingConsole recorded(false);
    ended(end)(recorded);
    EXPECT_EQ(recorded.Text(), "before\n(908) 231-1234\n\nx\nafter\n");
  }
}

TEST(PlainConsoleTest, HoldsOutputUntilFlushed) {
  CapturedOutput out;
  auto console = MakePlainConsole(out.fd());
  console->WriteLine("one");
  console->ShowProgress("|");
  // On the plain stream a wait returns at once and sends nothing, unlike on a terminal, where it
  // flushes first.
  console->Wait(1);
  EXPECT_EQ(out.Contents(), "");
  console->Flush();
  EXPECT_EQ(out.Contents(), "one\n");
  console->Write("two");
  console->Restore();
  EXPECT_EQ(out.Contents(), "one\ntwo");
  // Nothing flushes after this write, so "three" can arrive only through the destructor.
  console->Write("three");
  console.reset();
  EXPECT_EQ(out.Contents(), "one\ntwothree");
}

// Every line both ways: its text and its end apart, and the hit's one step.
TEST(PlainConsoleTest, LongOutputArrivesWholeAndInOrderWithABoundedBuffer) {
  // Sizes lie on both sides of the 65536-byte buffer. After 1 and 1000, with their line ends, 1003
  // bytes wait; 65535 more do not fit, so both go out in one step and the line end alone stays
  // queued.
  const std::size_t sizes[] = {1, 1000, 65535, 2, 65536, 65537, 3, 200000, 17, 65534, 70000};
  for (const bool whole_lines : {false, true}) {
    std::string expected;
    CapturedOutput out;
    auto console = MakePlainConsole(out.fd());
    char fill = 'a';
    for (const std::size_t size : sizes) {
      const std::string piece(size, fill);
      // Neighbouring pieces get different letters, so a swapped, lost or doubled piece shows up in
      // the comparison.
      fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
      if (whole_lines) {
        console->WriteLine(piece);
      } else {
        console->Write(piece);
        console->EndLine();
      }
      expected += piece + "\n";
      const std::string sent = out.Contents();
      // What has been sent so far must be a prefix of what was written: this catches wrong order
      // and loss at the step where they happen.
      ASSERT_EQ(sent, expected.substr(0, sent.size())) << whole_lines;
      // The bytes not yet sent may number at most the buffer size, even right after a piece larger
      // than the buffer.
      ASSERT_GE(sent.size() + std::size_t{64} * 1024, expected.size()) << "holds more than 64 KiB";
    }
    console.reset();
    EXPECT_EQ(out.Contents(), expected) << whole_lines;
  }
}

// A reader that went away, or no output at all: with SIGPIPE ignored, as the run's handlers
// have it, the write fails (EPIPE) and the console goes on without its reader.
TEST(PlainConsoleTest, GoesOnWhenItsReaderWentAway) {
  const std::string report = support::InChild([] {
    ::signal(SIGPIPE, SIG_DFL);
    const InterruptHandlers handlers(nullptr);
    int ends[2];
    if (::pipe(ends) != 0) return std::string("pipe failed");
    ::close(ends[0]);
    // Larger than the buffer, so the first write fails inside WriteLine itself. From then on the
    // console drops its output, and the calls that follow must still return.
    const std::string big(300000, 'x');
    // The pipe without a reader fails with EPIPE, descriptor -1 with EBADF; the console treats
    // both alike.
    for (const int fd : {ends[1], -1}) {
      auto console = MakePlainConsole(fd);
      console->WriteLine(big);
      console->Flush();
      console->WriteLine("more");
      console->Restore();
    }
    auto terminal = MakeTerminalConsole(ends[1], true);
    terminal->WriteLine("line");
    terminal->Restore();
    // Ended before the descriptor is closed, since the destructor flushes and also takes the
    // descriptor out of the signal state.
    terminal.reset();
    ::close(ends[1]);
    return std::string("went on");
  });
  EXPECT_EQ(report, "went on");
}

// Each script gets a fresh terminal console, and the expected bytes include what its destructor
// flushes.
TEST(TerminalConsoleTest, ControlBytes) {
  struct Case {
    const char* name;
    Script script;
    std::string expected;
  } const cases[] = {
      {"colours",
       [](Console& c) {
         c.SetTextColour(TextColour::kBright);
         c.Write("A");
         c.SetTextColour(TextColour::kNormal);
         c.EndLine();
       },
       "\x1b[1;97mA\x1b[0m\n"},
      {"cursor",
       [](Console& c) {
         c.SetCursorVisible(false);
         c.SetCursorVisible(true);
       },
       "\x1b[?25l\x1b[?25h"},
      {"clear", [](Console& c) { c.ClearToLineEnd(); }, "\x1b[K"},
      {"tone",
       [](Console& c) {
         // The frequency does not reach a terminal: one bell stands for the tone, and neither the
         // waits nor StopTone add a byte.
         c.StartTone(2000);
         c.Wait(1);
         c.StopTone();
         c.Wait(1);
       },
       "\a"},
      {"same mark drawn once",
       [](Console& c) {
         for (int i = 0; i < 200; ++i) c.ShowProgress("|");
       },
       "|\r"},
      {"each change drawn",
       [](Console& c) {
         // Six calls, but a mark equal to the one last drawn is skipped, so four are sent.
         // Dropping "231" for "525" counts as a change although the first character stays.
         for (const char* mark : {"\\ 231", "\\ 231", "| 231", "| 231", "| 525", "\\"}) {
           c.ShowProgress(mark);
         }
       },
       "\\ 231\r| 231\r| 525\r\\\r"},
      {"drawn again after a line end",
       [](Console& c) {
         // The line end moves to another row, so the console forgets the mark and draws it again;
         // the last call repeats a known mark and sends nothing.
         c.ShowProgress("|");
         c.EndLine();
         c.ShowProgress("|");
         c.ShowProgress("|");
       },
       "|\r\n|\r"},
      {"drawn again after text",
       [](Console& c) {
         c.ShowProgress("|");
         c.Write("hit");
         c.ShowProgress("|");
       },
       "|\rhit|\r"},
      {"drawn again after a clear",
       [](Console& c) {
         c.ShowProgress("/");
         c.ClearToLineEnd();
         c.ShowProgress("/");
       },
       "/\r\x1b[K/\r"},
      {"restore with nothing changed", [](Console& c) { c.Restore(); }, ""},
      {"restore shows a hidden cursor",
       [](Console& c) {
         // The first Restore clears the console's own record of the hidden cursor, so the second
         // has nothing to undo.
         c.SetCursorVisible(false);
         c.Restore();
         c.Restore();
       },
       "\x1b[?25l\x1b[?25h"},
      {"restore leaves a shown cursor",
       [](Console& c) {
         c.SetCursorVisible(false);
         c.SetCursorVisible(true);
         c.Restore();
       },
       "\x1b[?25l\x1b[?25h"},
      {"restore resets a bright colour",
       [](Console& c) {
         c.SetTextColour(TextColour::kBright);
         c.Restore();
       },
       "\x1b[1;97m\x1b[0m"},
      {"restore leaves the normal colour",
       [](Console& c) {
         c.SetTextColour(TextColour::kBright);
         c.SetTextColour(TextColour::kNormal);
         c.Restore();
       },
       "\x1b[1;97m\x1b[0m"},
      {"restore undoes both",
       [](Console& c) {
         // Restore undoes the cursor first and the colour second, whatever the order of the
         // changes.
         c.SetCursorVisible(false);
         c.SetTextColour(TextColour::kBright);
         c.WriteLine("x");
         c.Restore();
       },
       "\x1b[?25l\x1b[1;97mx\n\x1b[?25h\x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalOutput(c.script), c.expected) << c.name;
}

TEST(TerminalConsoleTest, ShowsEveryLineAtOnce) {
  CapturedOutput out;
  auto console = MakeTerminalConsole(out.fd(), true);
  // The hide is merely queued here; it goes out with the banner, whose line end flushes.
  console->SetCursorVisible(false);
  console->WriteLine("banner");
  EXPECT_EQ(out.Contents(), "\x1b[?25lbanner\n");
  console->ShowProgress("\\");
  EXPECT_EQ(out.Contents(), "\x1b[?25lbanner\n\\\r");
  // Text without a line end stays queued, and so does the bell. Wait flushes before it sleeps, so
  // both arrive before the pause and not after it.
  console->Write("before the tone");
  console->StartTone(2000);
  console->Wait(1);
  EXPECT_EQ(out.Contents(), "\x1b[?25lbanner\n\\\rbefore the tone\a");
}

// The literal is split after \x9b because a hex escape takes in as many hex digits as follow, and
// the "2" of "2J" is one.
TEST(TerminalConsoleTest, ListBytesAreShownNotObeyed) {
  // Sets the window title, rings, clears the screen (7-bit and 8-bit), shows code page 437.
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\x9b"
      "2J \xb3\x82";
  const Script script = [&](Console& c) {
    c.WriteLine(hostile);
    c.ShowProgress(hostile);
  };
  const std::string utf8 = TerminalOutput(script, true);
  const std::string no_utf8 = TerminalOutput(script, false);
  // The text is not valid UTF-8, so it is shown as code page 437, where ESC is an arrow, BEL a
  // bullet and 0x9b a cent sign. Without UTF-8, control bytes turn into caret and M- notation,
  // while 0xb3 passes as it is.
  EXPECT_EQ(utf8, "←]0;owned•←[2J¢2J │é\n←]0;owned•←[2J¢2J │é\r");
  EXPECT_EQ(no_utf8, "^[]0;owned^G^[[2JM-^[2J \xb3M-^B\n^[]0;owned^G^[[2JM-^[2J \xb3M-^B\r");
  for (const std::string* out : {&utf8, &no_utf8}) {
    EXPECT_EQ(out->find('\x1b'), std::string::npos);
    EXPECT_EQ(out->find('\x07'), std::string::npos);
  }
  // 0x9b is the one-byte form of ESC [, which an 8-bit terminal may obey. It is looked for in the
  // output without UTF-8 alone, since in UTF-8 such a byte can be part of a character.
  EXPECT_EQ(no_utf8.find('\x9b'), std::string::npos);
}

TEST(TerminalConsoleTest, Utf8LineKeepsItsCharacters) {
  // The whole line is valid UTF-8, so it is not read as code page 437; the tab passes too.
  const std::string line = "Caf\xc3\xa9 \xe2\x94\x82 M\xc3\xbcnchen\t(908) 525-1234";
  EXPECT_EQ(TerminalOutput([&](Console& c) { c.WriteLine(line); }, true), line + "\n");
}

// Calls RestoreTerminalAfterSignal as an interrupt handler would.
void RestoreOnSignal(int) { RestoreTerminalAfterSignal(); }

// Installs the restoring handler on SIGUSR1 for the length of a test and puts the previous action
// back, so later tests see the signal as it was.
class SignalRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action_), 0);
  }
  void TearDown() override { sigaction(SIGUSR1, &old_action_, nullptr); }

  // What the handler sends.
  std::string SignalOutput(const CapturedOutput& out) {
    const std::string before = out.Contents();
    // raise returns only after the handler has run, so whatever was added to the file between the
    // two reads is the handler's output.
    raise(SIGUSR1);
    const std::string after = out.Contents();
    EXPECT_EQ(after.substr(0, before.size()), before);
    return after.substr(before.size());
  }

  struct sigaction old_action_ {};
};

TEST_F(SignalRestoreTest, UndoesWhatTheTerminalStillShows) {
  CapturedOutput out;
  auto console = MakeTerminalConsole(out.fd(), true);
  // Sends nothing, yet marks the terminal as restored after a stop, and that stays so: a temporary
  // file has no foreground group, so the console can never take it back. The hide that follows is
  // therefore just remembered, and it is the flush in WriteLine that raises the flags the next
  // signal acts on.
  EXPECT_EQ(SignalOutput(out), "");
  console->SetCursorVisible(false);
  console->SetTextColour(TextColour::kBright);
  console->WriteLine("x");
  EXPECT_EQ(SignalOutput(out), "\x1b[?25h\x1b[0m");
  // The handler lowers both flags once it has written, so a second signal finds nothing to undo.
  EXPECT_EQ(SignalOutput(out), "") << "restored once is enough";

  console->SetCursorVisible(false);
  // Makes the two flags differ at the flush: the cursor counts as hidden and the colour as normal,
  // so the handler must send one sequence and not both.
  console->SetTextColour(TextColour::kNormal);
  console->Flush();
  EXPECT_EQ(SignalOutput(out), "\x1b[?25h");
}

TEST_F(SignalRestoreTest, CountsAShowStillBufferedAsNotSent) {
  CapturedOutput out;
  auto console = MakeTerminalConsole(out.fd(), true);
  console->SetCursorVisible(false);
  console->SetTextColour(TextColour::kBright);
  console->Flush();
  // Both undoing sequences are queued but not written, and the flags drop only after a flush. The
  // handler must still restore, as the terminal shows the old state.
  console->SetCursorVisible(true);
  console->SetTextColour(TextColour::kNormal);
  EXPECT_EQ(SignalOutput(out), "\x1b[?25h\x1b[0m");
  console->SetCursorVisible(false);
  console->SetTextColour(TextColour::kBright);
  // Restore flushes the undoing sequences, which lowers the flags, so the last signal adds
  // nothing.
  console->Restore();
  EXPECT_EQ(SignalOutput(out), "");
}

TEST_F(SignalRestoreTest, OnlyALiveTerminalConsoleCounts) {
  CapturedOutput terminal_out;
  auto terminal = MakeTerminalConsole(terminal_out.fd(), true);
  terminal->SetCursorVisible(false);
  terminal->Flush();
  // The destructor withdraws the descriptor from the signal state. Without that, the handler would
  // write to a console that no longer exists.
  terminal.reset();
  EXPECT_EQ(SignalOutput(terminal_out), "");

  CapturedOutput plain_out;
  // A plain console never registers its descriptor and ignores cursor calls, so the handler has
  // nothing to act on.
  auto plain = MakePlainConsole(plain_out.fd());
  plain->SetCursorVisible(false);
  plain->Flush();
  EXPECT_EQ(SignalOutput(plain_out), "");
}

TEST(RestoreTerminalAfterSignalTest, KeepsErrno) {
  CapturedOutput out;
  auto console = MakeTerminalConsole(out.fd(), true);
  // Not flushed, but the flag is raised before the sequence is queued. That is why the handler
  // sends a show although the hide has not gone out.
  console->SetCursorVisible(false);
  errno = ENOENT;
  RestoreTerminalAfterSignal();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(out.Contents(), "\x1b[?25h");
}

// The first name that is neither unset nor empty decides alone: LC_CTYPE "C" gives false even with
// a UTF-8 LANG, while two empty names let LANG decide. Case and the hyphen in "UTF-8" do not
// matter.
TEST(LocaleUsesUtf8Test, Cases) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool expected;
  } const cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "C.Utf-8", true},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, "en_US.UTF-8", "C", true},
      {nullptr, "C", "en_US.UTF-8", false},
      {"C", "en_US.UTF-8", "en_US.UTF-8", false},
      {"fr_FR.UTF-8", "C", "C", true},
      {"", "", "en_US.UTF-8", true},
      {"", "ja_JP.eucJP", "en_US.UTF-8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleUsesUtf8(c.lc_all, c.lc_ctype, c.lang), c.expected)
        << (c.lc_all ? c.lc_all : "unset") << " / " << (c.lc_ctype ? c.lc_ctype : "unset") << " / "
        << (c.lang ? c.lang : "unset");
  }
}

// A pseudo-terminal: the console writes to `Slave()`, the test reads what the screen gets.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On failure slave_ stays -1, so Ok() is false, and the destructor still closes a master that
    // was opened.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    // O_NOCTTY keeps the open from making this the controlling terminal; ScreenOfSession asks for
    // that explicitly where it is wanted.
    if (name != nullptr) slave_ = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Ok() const { return slave_ >= 0; }
  int Slave() const { return slave_; }

  // What reached the screen, up to and including the first line feed.
  std::string ReadLine() { return ReadUntil('\n'); }

  // What reached the screen, up to and including the first `end`.
  std::string ReadUntil(char end) {
    std::string got;
    char chunk[256];
    while (got.find(end) == std::string::npos) {
      // Blocks until the screen gets something, so what is run on the terminal has to send `end`,
      // and has to flush it.
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Saves the variables that MakeConsole decides by and puts them back afterwards, since the tests
// change them for the whole process.
class MakeConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied into a string because a later setenv may invalidate the pointer getenv gave. An
      // empty optional means unset, which differs from set but empty.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i)
      Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

  static void Set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }

  // saved_ follows this order: TearDown pairs the two by index.
  static constexpr const char* kNames[] = {"TERM", "LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// One call tells terminal from plain, one byte tells the character set: the mark shows on a
// terminal alone, and 0x82 comes out as é, as M-^B or raw.
void MarkAndLine(Console& c) {
  c.ShowProgress("|");
  c.WriteLine("\x82");
  // The plain stream would otherwise hold the line until its destructor, and ReadLine would wait
  // for it without end.
  c.Flush();
}

TEST_F(MakeConsoleTest, DecidesByTtyTermAndLocale) {
  struct Case {
    const char* term;
    const char* lc_all;
    std::string screen;  // the tty turns "\n" into CR LF
  } const cases[] = {
      {"xterm-256color", "en_US.UTF-8", "|\ré\r\n"},
      {"xterm", "C", "|\rM-^B\r\n"},
      {"linux", nullptr, "|\rM-^B\r\n"},
      {"dumb", "en_US.UTF-8", "\x82\r\n"},
      {"", "en_US.UTF-8", "\x82\r\n"},
      {nullptr, "en_US.UTF-8", "\x82\r\n"},
  };
  // With these two unset, LC_ALL alone decides; where it is null as well, no locale is named and
  // the console must not assume UTF-8.
  Set("LC_CTYPE", nullptr);
  Set("LANG", nullptr);
  for (const Case& c : cases) {
    PseudoTerminal tty;
    if (!tty.Ok()) DIALSIFT_CANNOT_STAGE("no pseudo-terminal available");
    Set("TERM", c.term);
    Set("LC_ALL", c.lc_all);
    auto console = MakeConsole(tty.Slave());
    MarkAndLine(*console);
    EXPECT_EQ(tty.ReadLine(), c.screen) << (c.term ? c.term : "TERM unset");
  }
}

TEST_F(MakeConsoleTest, NotATtyIsPlainWhateverTheTerm) {
  Set("TERM", "xterm");
  Set("LC_ALL", "en_US.UTF-8");
  // The output here is a temporary file, so a TERM that names a real terminal changes nothing: no
  // mark, and 0x82 as it stands.
  EXPECT_EQ(Output(MakeConsole, MarkAndLine), "\x82\n");
}

// Runs `script` on a terminal console in a child that leads a session of its own, with the
// pseudo-terminal as its controlling terminal: in the terminal's foreground group or, with
// `background`, in a group of its own that is not (until the script takes the foreground with
// the function it is given). Returns what the screen got, or why it could not run.
std::string ScreenOfSession(
    bool background, const std::function<void(Console&, const std::function<void()>&)>& script) {
  return support::InChild([&]() -> std::string {
    // Closing the pseudo-terminal hangs up the session this child leads.
    ::signal(SIGHUP, SIG_IGN);
    // A new session has no controlling terminal yet, which lets the child take the pseudo-terminal
    // as its own.
    if (::setsid() < 0) return "setsid failed";
    PseudoTerminal tty;
    if (!tty.Ok()) return "no pseudo-terminal available";
    // tcgetpgrp, by which the console tells foreground from background, works on the controlling
    // terminal alone.
    if (::ioctl(tty.Slave(), TIOCSCTTY, 0) != 0) return "no controlling terminal";
    // A background group may write, as on most terminals.
    termios modes{};
    ::tcgetattr(tty.Slave(), &modes);
    // With TOSTOP set, a write from the background group would raise SIGTTOU and stop the process.
    modes.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);
    ::tcsetattr(tty.Slave(), TCSANOW, &modes);
    const auto run = [&] {
      // tcsetpgrp called from the background raises SIGTTOU, which would stop the caller; it is
      // ignored first for that reason.
      const auto take_foreground = [&] {
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(tty.Slave(), ::getpgrp());
      };
      {
        // The inner block ends the console before "#" is written, so the destructor's output comes
        // ahead of the mark that ends the reading. A script must not write "#" itself.
        auto console = MakeTerminalConsole(tty.Slave(), true);
        script(*console, take_foreground);
      }
      (void)!::write(tty.Slave(), "#", 1);
    };
    if (!background) {
      run();
    } else {
      // The session leader stays in the foreground group while the forked process moves to a group
      // of its own, which makes that one the background.
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        run();
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // Read after the script is done, so the terminal's own buffer has to hold all its output;
    // scripts should stay short.
    return tty.ReadUntil('#');
  });
}

// As a stop and SIGCONT in the foreground have it: restored, then the hidden cursor and the
// colour given back at once, and only once.
TEST(TerminalAfterStopTest, ForegroundGetsTheCursorAndColourBackWhenContinued) {
  const std::string screen = ScreenOfSession(false, [](Console& c, const auto&) {
    c.SetCursorVisible(false);
    c.SetTextColour(TextColour::kBright);
    c.WriteLine("a");
    RestoreTerminalAfterSignal();
    ResumeTerminalAfterSignal();
    // The first call cleared the suspended mark, so this one must send nothing; otherwise the hide
    // and the colour would show twice.
    ResumeTerminalAfterSignal();
    c.WriteLine("b");
    c.Restore();
  });
  EXPECT_EQ(screen,
            "\x1b[?25l\x1b[1;97ma\r\n"
            "\x1b[?25h\x1b[0m"
            "\x1b[?25l\x1b[1;97m"
            "b\r\n\x1b[?25h\x1b[0m#");
}

// Continued in the background: the terminal stays as the shell has it, output included, and
// the cursor is hidden again at the first write once the run has the foreground.
TEST(TerminalAfterStopTest, BackgroundWaitsForTheForegroundToHideTheCursor) {
  const std::string screen = ScreenOfSession(true, [](Console& c, const auto& take_foreground) {
    c.SetCursorVisible(false);
    c.WriteLine("a");
    RestoreTerminalAfterSignal();
    ResumeTerminalAfterSignal();
    // The flush at this line end tries to take the terminal back, finds another group in the
    // foreground and sends the text alone.
    c.WriteLine("b");
    take_foreground();
    // Now the flush succeeds in taking the terminal back. The hide is written directly, ahead of
    // the queued text, so it stands before "c" on the screen.
    c.WriteLine("c");
    c.Restore();
  });
  EXPECT_EQ(screen, "\x1b[?25la\r\n\x1b[?25hb\r\n\x1b[?25lc\r\n\x1b[?25h#");
}

// Stopped before the run hid the cursor and continued in the background: the hide waits too.
TEST(TerminalAfterStopTest, HideAskedInTheBackgroundWaitsForTheForeground) {
  const std::string screen = ScreenOfSession(true, [](Console& c, const auto& take_foreground) {
    RestoreTerminalAfterSignal();
    // The terminal counts as suspended, so the hide is remembered and not queued. That is why the
    // screen starts with "banner" and gets the hide just before "x".
    c.SetCursorVisible(false);
    c.WriteLine("banner");
    take_foreground();
    c.WriteLine("x");
    c.Restore();
  });
  EXPECT_EQ(screen, "banner\r\n\x1b[?25lx\r\n\x1b[?25h#");
}

TEST(RecordingConsoleTest, TextAndTranscript) {
  RecordingConsole console;
  WholeRun(console);
  // The recorder does not compare marks, so the same mark twice gives two tokens, where a terminal
  // would draw it once.
  console.ShowProgress("/");
  console.ShowProgress("/");
  // Equal to what the plain stream sends for the same run, which lets a test read Text() in place
  // of a pipe.
  EXPECT_EQ(console.Text(),
            "DIALSIFT.EXE  Version 1.4\n\nbright\n(908) 231-1234 \x1b[2J\x82\xb3\tBoard\n"
            "Saved List to NJ.LOC\n");
  EXPECT_EQ(console.Transcript(),
            "{cursor off}DIALSIFT.EXE  Version 1.4\n\n{bright}bright\n{normal}"
            "{progress \\ 231}{progress \\ 231}{progress | 231}{clear}"
            "(908) 231-1234 \x1b[2J\x82\xb3\tBoard\n{tone 2000}{wait 1}{tone off}{wait 1}"
            "Saved List to NJ.LOC\n{cursor on}{restore}{progress /}{progress /}");
}

}  // namespace
}  // namespace dialsift
