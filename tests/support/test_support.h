// Helpers shared by the tests: a temporary folder, whole-file reads and writes, lines joined
// into file or screen text, a forked child that reports back, private mounts for staging
// faults, and a run of the built binary with its exact standard output and exit status.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dialsift::support {

/// A fresh folder under the system's temporary folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dialsift-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may leave a folder without write permission; give it back so removal works.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

/// Writes `bytes` to `path` exactly.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

/// The whole content of `path`.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Block reads: tests compare files of many megabytes.
  std::string bytes;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

/// Whether `path` names anything, a dangling link included.
inline bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// The banner every run of the binary starts its output with.
inline const std::string kHead = "DIALSIFT.EXE  Version 1.4\n\n";

/// `lines` joined with `end` after each.
inline std::string Lines(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

/// `lines` as a DOS text file: CR LF after each.
inline std::string Crlf(const std::vector<std::string>& lines) { return Lines(lines, "\r\n"); }

/// `lines` as standard output shows them: LF after each.
inline std::string Lf(const std::vector<std::string>& lines) { return Lines(lines, "\n"); }

/// In a forked child: runs `body`, writes what it reports (or what it threw) to `fd`, and
/// ends the child.
[[noreturn]] inline void ReportAndExit(const std::function<std::string()>& body, int fd) {
  std::string out;
  try {
    out = body();
  } catch (const std::exception& e) {
    out = std::string("child threw: ") + e.what();
  } catch (...) {
    out = "child threw";
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

/// Runs `body` in a forked child and returns the text it reports, noted when the child ends by
/// a signal; mounts, namespaces and identity changes made there end with the child.
inline std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ReportAndExit(body, fds[1]);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) out += " (child ended by signal)";
  return out;
}

/// Begins a child's report that says the machine cannot stage the fault its test needs.
inline constexpr const char* kSkip = "SKIP ";

/// Whether this is CI's run (CI=true, which .ci/run sets), where every test must run: a fault
/// test that cannot stage its fault, or a test that lacks tmux, a pseudo-terminal or a
/// converter, fails there instead of skipping.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

/// Writes `text` to the file `path` that exists, such as a file of /proc.
inline bool WriteExisting(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

/// In a forked child (InChild): a mount namespace of its own with every mount private, so that
/// what the child mounts ends with it. A user who may not mount gets a user namespace of their
/// own first, in which they are root over their own files only. Empty on success, else kSkip
/// and why the machine refuses.
inline std::string EnterPrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string(kSkip) +
             "no private mount namespace, nor a user namespace: " + std::strerror(errno);
    }
    WriteExisting("/proc/self/setgroups", "deny");
    if (!WriteExisting("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteExisting("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return std::string(kSkip) + "user namespace id maps refused";
    }
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string(kSkip) + "mounts cannot be made private: " + std::strerror(errno);
  }
  return {};
}

/// In a forked child (InChild): private mounts (EnterPrivateMounts), a tmpfs on `dir` that
/// allows device nodes, and there a node `name` of the character device `major`:`minor`, so
/// that a run that wrongly replaced the device could only replace this node, never the
/// machine's own. Empty on success, else kSkip and why.
inline std::string DeviceNodeIn(const std::filesystem::path& dir, const std::string& name,
                                unsigned major, unsigned minor) {
  if (std::string why = EnterPrivateMounts(); !why.empty()) return why;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16m") != 0) {
    return std::string(kSkip) + "tmpfs mount refused: " + std::strerror(errno);
  }
  if (::mknod((dir / name).c_str(), S_IFCHR | 0666, ::makedev(major, minor)) != 0) {
    return std::string(kSkip) + "mknod refused: " + std::strerror(errno);
  }
  return {};
}

/// The device numbers of the null device and of the full device (every write: ENOSPC).
inline constexpr unsigned kMemMajor = 1;
inline constexpr unsigned kNullMinor = 3;
inline constexpr unsigned kFullMinor = 7;

/// In a forked child: from root to the ordinary user nobody (65534); nothing for a user who
/// is not root. Empty, or kSkip and why that cannot be done here.
inline std::string BecomeOrdinaryUser() {
  if (::geteuid() != 0) return {};
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    return std::string(kSkip) + "cannot become an unprivileged user: " + std::strerror(errno);
  }
  return {};
}

/// In a forked child: a private mount namespace (EnterPrivateMounts) with a fresh tmpfs of
/// `options` on `dir`, which becomes the working folder. Empty on success, else why not.
inline std::string EnterPrivateTmpfs(const std::string& dir, const std::string& options) {
  if (std::string why = EnterPrivateMounts(); !why.empty()) return why;
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string(kSkip) + "tmpfs mount refused: " + std::strerror(errno);
  }
  if (::chdir(dir.c_str()) != 0) return "chdir failed";
  return {};
}

/// Fills the working folder's file system to the last byte, with the file "filler".
inline void FillDisk() {
  const int fd = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last block may have been taken in part; one byte at a time takes the rest.
  while (::write(fd, "x", 1) > 0) {
  }
  ::close(fd);
}

/// Ends a test that this machine cannot run as written (a fault it cannot stage, a tool it
/// lacks), `why` saying what is missing: a skip, or in CI a failure, since a test skipped there
/// would leave its behaviour untested unseen.
#define DIALSIFT_CANNOT_STAGE(why)                                    \
  do {                                                                \
    const std::string dialsift_why = (why);                           \
    if (::dialsift::support::InCi()) {                                \
      FAIL() << "CI must run every test, but here: " << dialsift_why; \
    } else {                                                          \
      GTEST_SKIP() << dialsift_why;                                   \
    }                                                                 \
  } while (false)

/// Ends the test as DIALSIFT_CANNOT_STAGE when the child's `report` begins with kSkip.
#define DIALSIFT_SKIP_IF_NOT_STAGED(report)                                                   \
  do {                                                                                        \
    const std::string& dialsift_report = (report);                                            \
    if (dialsift_report.rfind(::dialsift::support::kSkip, 0) == 0) {                          \
      DIALSIFT_CANNOT_STAGE(dialsift_report.substr(std::strlen(::dialsift::support::kSkip))); \
    }                                                                                         \
  } while (false)

/// The names of the entries of `folder`, sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Where two long outputs part: the line of each there, for a failure message.
inline std::string Difference(const std::string& got, const std::string& want) {
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(got.begin(),
                    got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                    want.begin())
          .first -
      got.begin());
  const std::size_t line = got.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line == std::string::npos ? 0 : line + 1;
  return "\nat byte " + std::to_string(at) + " got: " + got.substr(from, 120) +
         "\nwant: " + want.substr(from, 120);
}

/// What a run of the binary gave.
struct RunResult {
  std::string out;  // standard output, byte for byte
  int status = -1;  // exit status, or -1 when it ended by a signal
  int signal = 0;   // the signal that ended it, or 0
};

/// The built binary, from DIALSIFT_BINARY (set by CTest).
inline std::string BinaryPath() {
  const char* p = std::getenv("DIALSIFT_BINARY");
  if (p == nullptr) throw std::runtime_error("DIALSIFT_BINARY is not set");
  return p;
}

/// In a forked child: becomes `binary` with `args` in folder `cwd`, TERM removed.
[[noreturn]] inline void ExecIn(const std::string& binary, const std::vector<std::string>& args,
                                const std::string& cwd) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(127);
  ::unsetenv("TERM");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

/// In a forked child: becomes the binary with `args` in folder `cwd`, standard output to the
/// write end `fds[1]` of a pipe, standard input from /dev/null, and TERM removed.
[[noreturn]] inline void ExecDialsift(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::string& binary, const int fds[2]) {
  ::dup2(fds[1], 1);
  ::close(fds[0]);
  ::close(fds[1]);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, 0);
  ExecIn(binary, args, cwd);
}

/// Fills `r` from the wait status of a run of the binary.
inline void NoteStatus(int status, RunResult& r) {
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

/// Runs the binary with `args` in folder `cwd`, standard output to a pipe (not a terminal),
/// standard input from /dev/null, and TERM removed; `before_exec` runs in the child first.
inline RunResult RunDialsift(const std::vector<std::string>& args, const std::string& cwd,
                             const std::function<void()>& before_exec = {}) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const std::string binary = BinaryPath();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (before_exec) before_exec();
    ExecDialsift(args, cwd, binary, fds);
  }
  ::close(fds[1]);
  RunResult r;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  NoteStatus(status, r);
  return r;
}

/// Output of a shell command, or empty when it fails.
inline std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

/// Quotes `s` for a POSIX shell.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

/// Whether tmux can be run.
inline bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

/// Ends the test as DIALSIFT_CANNOT_STAGE when tmux cannot be run.
#define DIALSIFT_SKIP_WITHOUT_TMUX()                                             \
  do {                                                                           \
    if (!::dialsift::support::HaveTmux()) {                                      \
      DIALSIFT_CANNOT_STAGE("tmux is not installed (scripts/test installs it)"); \
    }                                                                            \
  } while (false)

/// A tmux server of its own with one pane of 100 x 40 cells, session "run", for a test that
/// drives a run on a real terminal and looks at what it shows. The server goes with it.
class TmuxPane {
 public:
  /// A server of its own each time: one just killed under the same name may still hold the
  /// socket while the next starts. No pane until Start.
  TmuxPane()
      : socket_("dialsift-pane-" + std::to_string(::getpid()) + "-" + std::to_string(++panes_)),
        tmux_("tmux -L " + socket_ + " -f /dev/null ") {}
  /// A pane running the shell command `command` in `cwd` with a UTF-8 locale, "DIALSIFT" in it
  /// standing for the binary; ScreenAtEnd waits for it to end.
  TmuxPane(const std::string& command, const std::string& cwd) : TmuxPane() {
    std::string line = command;
    for (std::size_t at; (at = line.find("DIALSIFT")) != std::string::npos;) {
      line.replace(at, 8, ShellQuote(BinaryPath()));
    }
    Start("cd " + ShellQuote(cwd) + " && export LC_ALL=C.UTF-8 && " + line + "; " + kEndTitle +
          "; sleep 60");
  }
  ~TmuxPane() { std::system((tmux_ + "kill-server 2>/dev/null").c_str()); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  /// Runs `script` in bash in the pane.
  void Start(const std::string& script) const {
    std::system((tmux_ + "new-session -d -s run -x 100 -y 40 " +
                 ShellQuote("exec bash --norc -c " + ShellQuote(script)))
                    .c_str());
  }
  /// The command that, in a script, wakes the test waiting on `channel`, or waits for it.
  std::string Signal(const std::string& channel) const {
    return "tmux -L " + socket_ + " wait-for -S " + channel;
  }
  std::string WaitFor(const std::string& channel) const {
    return "tmux -L " + socket_ + " wait-for " + channel;
  }
  /// Whether the script woke `channel` within a minute.
  bool Await(const std::string& channel) const {
    return std::system(("timeout 60 " + tmux_ + "wait-for " + channel).c_str()) == 0;
  }
  /// Wakes a script waiting on `channel`.
  void Wake(const std::string& channel) const {
    std::system((tmux_ + "wait-for -S " + channel).c_str());
  }
  /// Types the key tmux send-keys names `key` ("C-c").
  void Keys(const std::string& key) const {
    std::system((tmux_ + "send-keys -t run " + ShellQuote(key)).c_str());
  }

  /// The pane's text now, trailing blank lines dropped.
  std::string Screen() const {
    std::string screen = ShellOutput(tmux_ + "capture-pane -p -t run");
    while (screen.ends_with("\n\n")) screen.pop_back();
    return screen;
  }
  /// The pane's text now with its colours, as tmux's escape sequences.
  std::string ColouredScreen() const { return ShellOutput(tmux_ + "capture-pane -e -p -t run"); }
  /// Whether the screen comes to hold `text` within 20 s.
  bool AwaitScreen(const std::string& text) const {
    return Until([&] { return Screen().find(text) != std::string::npos; });
  }
  /// The screen once it holds `text`, or after 20 s the screen as it is.
  std::string ScreenHolding(const std::string& text) const {
    AwaitScreen(text);
    return Screen();
  }
  /// The screen once the command of the pane has ended (and tmux has taken in all it wrote),
  /// or after 20 s.
  std::string ScreenAtEnd() const {
    Until([&] {
      return ShellOutput(tmux_ + "display -p -t run '#{pane_title}'") == "dialsift-done\n";
    });
    return Screen();
  }
  /// "1" when the cursor is shown, "0" when hidden.
  std::string Cursor() const {
    std::string flag = ShellOutput(tmux_ + "display -p -t run '#{cursor_flag}'");
    if (flag.ends_with('\n')) flag.pop_back();
    return flag;
  }
  /// Whether the cursor flag comes to be `flag` within 20 s.
  bool AwaitCursor(const std::string& flag) const {
    return Until([&] { return Cursor() == flag; });
  }
  /// The pid of the shell running the script.
  pid_t ShellPid() const {
    return static_cast<pid_t>(
        std::stol("0" + ShellOutput(tmux_ + "display -p -t run '#{pane_pid}'")));
  }

  /// Waits up to 20 seconds for `done`; whether it came.
  static bool Until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  /// The command that sets the pane's title once all a script wrote before it is out: once
  /// tmux shows the title, it has taken in that output too, which a wait-for alone does not
  /// promise.
  static constexpr const char* kEndTitle = "printf '\\033]2;dialsift-done\\033\\\\'";

 private:
  static inline int panes_ = 0;
  std::string socket_;
  std::string tmux_;
};

/// What a real terminal showed after a run.
struct TerminalRun {
  std::string screen;           // the pane's text, trailing blank lines dropped
  bool cursor_visible = false;  // the terminal's cursor is shown
};

/// Runs the binary with `args` in `cwd` in a TmuxPane with the locale `locale` and waits for
/// it to end.
inline TerminalRun RunInTmux(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& locale = "C.UTF-8") {
  const TmuxPane pane;
  std::string command =
      "cd " + ShellQuote(cwd) + " && LC_ALL=" + locale + " " + ShellQuote(BinaryPath());
  for (const std::string& a : args) command += " " + ShellQuote(a);
  pane.Start(command + "; " + TmuxPane::kEndTitle + "; " + pane.Signal("done") + "; sleep 60");
  pane.Await("done");
  return {pane.ScreenAtEnd(), pane.Cursor() == "1"};
}

}  // namespace dialsift::support
