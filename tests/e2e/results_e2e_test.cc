// The result file through the built program: replaced whole only where writing it would
// have worked, its owner and bits kept, links followed to the file they lead to, devices and
// FIFOs written through and never replaced, and what a search that found nothing leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace dialsift {
namespace {

using support::Crlf;
using support::FileExists;
using support::InChild;
using support::kHead;
using support::Lf;
using support::Lines;
using support::ReadFile;
using support::RunDialsift;
using support::TempDir;
using support::WriteFile;

const std::string kHit = "BOARD ONE (908) 525-1234";
const std::string kOther = "BOARD TWO (201) 525-1234";
const std::string kEarlier = "EARLIER RESULT\r\n";

std::string Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += name + " ";
  return joined;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// "STATUS|OUT" of a run.
std::string Outcome(const support::RunResult& r) { return std::to_string(r.status) + "|" + r.out; }

// Run by an ordinary user, who owns the folder: an earlier result the user may not write, or
// a folder the user may not write, fails as the creation of the result, at its first write or
// its close, naming the result; the earlier result stays and no temporary is left.
TEST(ResultsE2eTest, ReplacedOnlyWhereWritingTheFileWouldHaveWorked) {
  const struct {
    const char* name;
    mode_t result_mode;
    mode_t folder_mode;
    bool hits;
    std::string outcome;
  } cases[] = {
      {"read-only result, hits", 0444, 0755, true,
       "105|" + kHead + "Runtime error 105 at write to nj.908 (Permission denied).\n"},
      {"read-only result, no hits", 0444, 0755, false,
       "103|" + kHead + "Runtime error 103 at close of nj.908 (Permission denied).\n"},
      {"read-only folder, hits", 0644, 0555, true,
       "105|" + kHead + "Runtime error 105 at write to nj.908 (Permission denied).\n"},
      {"read-only folder, no hits", 0644, 0555, false,
       "103|" + kHead + "Runtime error 103 at close of nj.908 (Permission denied).\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
    }
    const std::string report = InChild([&]() -> std::string {
      if (std::string why = support::BecomeOrdinaryUser(); !why.empty()) return why;
      WriteFile(dir / "nj.txt", Crlf({c.hits ? kHit : kOther}));
      WriteFile(dir / "nj.908", kEarlier);
      ::chmod((dir / "nj.908").c_str(), c.result_mode);
      ::chmod(dir.Path().c_str(), c.folder_mode);
      const std::string outcome = Outcome(RunDialsift({"nj.txt", "908"}, dir.Path()));
      std::string failures;
      if (outcome != c.outcome) failures += outcome + "\n";
      if (ReadFile(dir / "nj.908") != kEarlier) failures += "earlier result changed\n";
      if (Names(dir.Path()) != "nj.908 nj.txt ") failures += "left " + Names(dir.Path()) + "\n";
      return failures;
    });
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, "") << c.name;
  }
}

// A replaced result keeps the earlier one's owner, group and permission bits (root may keep
// another user's); its other hard links keep the earlier content; a new result gets 0666
// less the umask.
TEST(ResultsE2eTest, ReplacedResultKeepsOwnerAndModeAndBreaksHardLinks) {
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({kHit}));
  WriteFile(dir / "nj.908", kEarlier);
  ASSERT_EQ(::chmod((dir / "nj.908").c_str(), 0604), 0);
  ASSERT_EQ(::link((dir / "nj.908").c_str(), (dir / "other").c_str()), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "nj.908").c_str(), 65534, 65534), 0);
  }
  const std::string report = InChild([&]() -> std::string {
    ::umask(077);
    std::string failures = Outcome(RunDialsift({"nj.txt", "908"}, dir.Path())) + "\n";
    failures += Outcome(RunDialsift({"nj.txt", "\"board one"}, dir.Path()));
    return failures;
  });
  EXPECT_EQ(report, "0|" + kHead + kHit + "\n\nSaved List to nj.908\n\n0|" + kHead + kHit +
                        "\n\nSaved List to nj.STR\n");
  EXPECT_EQ(ReadFile(dir / "nj.908"), Crlf({kHit}));
  EXPECT_EQ(ReadFile(dir / "other"), kEarlier);
  const struct stat replaced = StatOf(dir / "nj.908");
  EXPECT_EQ(replaced.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(replaced.st_uid, 65534u);
    EXPECT_EQ(replaced.st_gid, 65534u);
  }
  EXPECT_EQ(StatOf(dir / "nj.STR").st_mode & 07777, 0600u);
  EXPECT_EQ(Names(dir.Path()), "nj.908 nj.STR nj.txt other ");
}

// A link at the result's name: the file it leads to is replaced (bits kept, the temporary
// beside it), the link stays.
TEST(ResultsE2eTest, LinkedResultReplacesTheFileItLeadsTo) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "keep");
  WriteFile(dir / "l.txt", Crlf({"BOARD (999) 555-1234", kOther}));
  WriteFile(dir / "keep/precious", kEarlier);
  ASSERT_EQ(::chmod((dir / "keep/precious").c_str(), 0640), 0);
  std::filesystem::create_symlink("keep/precious", dir.Path() / "l.999");
  const ino_t before = StatOf(dir / "keep/precious").st_ino;
  const auto r = RunDialsift({"l.txt", "999"}, dir.Path());
  EXPECT_EQ(r.out, kHead + "BOARD (999) 555-1234\n\nSaved List to l.999\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::filesystem::read_symlink(dir.Path() / "l.999"), "keep/precious");
  EXPECT_EQ(ReadFile(dir / "keep/precious"), Crlf({"BOARD (999) 555-1234"}));
  EXPECT_EQ(StatOf(dir / "keep/precious").st_mode & 07777, 0640u);
  EXPECT_NE(StatOf(dir / "keep/precious").st_ino, before) << "written in place, not replaced";
  EXPECT_EQ(Names(dir.Path() / "keep"), "precious ");
  EXPECT_EQ(Names(dir.Path()), "keep l.999 l.txt ");
}

// A socket bound at `path`, left in place when the descriptor closes.
bool MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A search that finds nothing removes a regular file or a link at the result's name (never
// the file the link leads to, nor its content); a FIFO is left as it is, and a socket, which
// cannot be opened, fails at the close as today and stays.
TEST(ResultsE2eTest, SearchWithoutHitsRemovesFilesAndLinksOnly) {
  const std::string not_found = kHead + "\nNo 908 Areacode Found\n";
  const struct {
    const char* name;
    std::string outcome;
    std::string names;
  } cases[] = {
      {"regular", "1|" + not_found, "nj.txt precious "},
      {"link", "1|" + not_found, "nj.txt precious "},
      {"fifo", "1|" + not_found, "nj.908 nj.txt precious "},
      {"socket",
       "103|" + kHead + "Runtime error 103 at close of nj.908 (No such device or address).\n",
       "nj.908 nj.txt precious "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Crlf({kOther}));
    WriteFile(dir / "precious", kEarlier);
    const std::string kind = c.name;
    if (kind == "regular") WriteFile(dir / "nj.908", kEarlier);
    if (kind == "link") std::filesystem::create_symlink("precious", dir.Path() / "nj.908");
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo((dir / "nj.908").c_str(), 0644), 0);
    }
    if (kind == "socket") {
      ASSERT_TRUE(MakeSocket(dir / "nj.908"));
    }
    const struct stat before = StatOf(dir / "nj.908");
    EXPECT_EQ(Outcome(RunDialsift({"nj.txt", "908"}, dir.Path())), c.outcome) << c.name;
    EXPECT_EQ(Names(dir.Path()), c.names) << c.name;
    EXPECT_EQ(ReadFile(dir / "precious"), kEarlier) << c.name;
    if (FileExists(dir / "nj.908")) {
      EXPECT_EQ(StatOf(dir / "nj.908").st_mode, before.st_mode);
    }
  }
}

// A FIFO that another program reads gets the result through it and stays a FIFO.
TEST(ResultsE2eTest, FifoAtTheResultsNameIsWrittenThrough) {
  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({kHit, kOther, kHit}));
  ASSERT_EQ(::mkfifo((dir / "nj.908").c_str(), 0644), 0);
  // Open before the run and never waiting: what the run writes stays in the pipe for it.
  const int reader = ::open((dir / "nj.908").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto r = RunDialsift({"nj.txt", "908"}, dir.Path());
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_EQ(r.out, kHead + Lf({kHit, kHit}) + "\nSaved List to nj.908\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(got, Crlf({kHit, kHit}));
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "nj.908").st_mode));
}

// A FIFO whose reader comes only after the run has shown its hits: the run waits for it and
// the reader gets every byte, a small result and one larger than the pipe holds, before the
// run says it saved them. A search that finds nothing gives a waiting reader its end.
TEST(ResultsE2eTest, FifoResultWaitsForItsReader) {
  for (const int count : {2, 5000}) {
    TempDir dir;
    std::vector<std::string> hits;
    for (int i = 0; i < count; ++i) hits.push_back(kHit + " NUMBER " + std::to_string(i));
    WriteFile(dir / "nj.txt", Crlf(hits));
    const std::string fifo = dir / "nj.908";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::atomic<bool> read_all{false};
    std::string got;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[4096];
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      }
      if (fd >= 0) ::close(fd);
      read_all = true;
    });
    const auto r = RunDialsift({"nj.txt", "908"}, dir.Path());
    // A run that did not wait leaves the reader at its open: a writer of our own ends it.
    for (int i = 0; i < 500 && !read_all; ++i) {
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_EQ(r.out, kHead + Lf(hits) + "\nSaved List to nj.908\n") << count;
    EXPECT_EQ(r.status, 0) << count;
    EXPECT_EQ(got, Crlf(hits)) << count;
  }

  TempDir dir;
  WriteFile(dir / "nj.txt", Crlf({kOther}));
  ASSERT_EQ(::mkfifo((dir / "nj.908").c_str(), 0644), 0);
  // Open before the run, so that the run finds a reader; its end of file comes at the close.
  const int reader = ::open((dir / "nj.908").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto r = RunDialsift({"nj.txt", "908"}, dir.Path());
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "nj.908").st_mode));
}

// Run as root, a result name that is or leads to a device is written through, never
// replaced: the device node (one of the test's own, in a mount namespace of its own) stays
// a device, with hits and without.
TEST(ResultsE2eTest, DeviceAtTheResultsNameIsNeverReplaced) {
  const struct {
    const char* name;
    bool link;
    bool hits;
    std::string outcome;
    std::string names;
  } cases[] = {
      {"link, hits", true, true, "0|" + kHead + kHit + "\n\nSaved List to nj.908\n",
       "nj.908 nj.txt null "},
      {"link, no hits", true, false, "1|" + kHead + "\nNo 908 Areacode Found\n", "nj.txt null "},
      {"device, hits", false, true, "0|" + kHead + kHit + "\n\nSaved List to nj.908\n",
       "nj.908 nj.txt "},
      {"device, no hits", false, false, "1|" + kHead + "\nNo 908 Areacode Found\n",
       "nj.908 nj.txt "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string report = InChild([&]() -> std::string {
      const std::string node = c.link ? "null" : "nj.908";
      if (std::string why =
              support::DeviceNodeIn(dir.Path(), node, support::kMemMajor, support::kNullMinor);
          !why.empty()) {
        return why;
      }
      if (c.link && ::symlink((dir / "null").c_str(), (dir / "nj.908").c_str()) != 0) {
        return "symlink failed";
      }
      WriteFile(dir / "nj.txt", Crlf({c.hits ? kHit : kOther}));
      std::string failures;
      const std::string outcome = Outcome(RunDialsift({"nj.txt", "908"}, dir.Path()));
      if (outcome != c.outcome) failures += outcome + "\n";
      if (Names(dir.Path()) != c.names) failures += "names " + Names(dir.Path()) + "\n";
      if (!S_ISCHR(StatOf(dir / node).st_mode)) failures += "the device was replaced\n";
      return failures;
    });
    DIALSIFT_SKIP_IF_NOT_STAGED(report);
    EXPECT_EQ(report, "") << c.name;
  }
}

// The result's line ends follow the list's first line end even when it is read after the
// first hit: an LF list whose first line, a hit, is longer than one read.
TEST(ResultsE2eTest, LineEndReadAfterTheFirstHitStillDecides) {
  const std::string first = "BOARD (908) 525-1234 " + std::string(300000, 'X');
  const std::string shown = first.substr(0, 255);
  const std::string second = "BOARD 908-525-9999";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nj.txt", "908"}, std::vector<std::string>{"nj.txt", "\"board"}}) {
    TempDir dir;
    WriteFile(dir / "nj.txt", Lines({first, second}, "\n"));
    const auto r = RunDialsift(args, dir.Path());
    const std::string result = args[1] == "908" ? "nj.908" : "nj.STR";
    EXPECT_EQ(r.out, kHead + Lf({shown, second}) + "\nSaved List to " + result + "\n");
    EXPECT_EQ(ReadFile(dir / result), Lines({shown, second}, "\n")) << result;
  }
}

}  // namespace
}  // namespace dialsift
