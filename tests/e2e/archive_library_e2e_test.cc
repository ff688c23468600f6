// The archive library as the built program meets it: loaded only when an archive is to be
// read, and when it cannot be loaded, each archive an error while plain lists are searched.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::Crlf;
using support::ShellQuote;
using support::TempDir;
using support::WriteFile;

const std::vector<std::string> kLines = {"PITTSBURGH           (412) 525-2222",
                                         "SOUTH JERSEY BBS     (908) 555-1234"};

// A plain list and the same lines in a .gz and in a .zip.
struct Lists {
  TempDir dir;
  Lists() {
    WriteFile(dir / "plain.txt", Crlf(kLines));
    support::WriteArchive(dir / "a.gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP,
                          {{"PA.TXT", Crlf(kLines)}});
    support::WriteArchive(dir / "b.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                          {{"PA.TXT", Crlf(kLines)}});
  }
  // What the program writes with `args` (quoted here) on standard output and error together,
  // then its status; each "NAME=VALUE" of `env` set for it.
  std::string Run(const std::string& args, const std::string& env = "") const {
    return support::ShellOutput("cd " + ShellQuote(dir.Path().string()) + " && " + env + " " +
                                ShellQuote(support::BinaryPath()) + " " + args +
                                " 2>&1; echo \"status $?\"");
  }
};

// The loader reports each library it maps (glibc's LD_DEBUG); only a run that meets an
// archive maps the archive library.
TEST(ArchiveLibraryE2eTest, LoadedOnlyByARunThatMeetsAnArchive) {
  const Lists lists;
  const std::string version = lists.Run("--version", "LD_DEBUG=files");
  if (version.find("file=") == std::string::npos) {
    DIALSIFT_CANNOT_STAGE("the loader does not report the libraries it maps (LD_DEBUG)");
  }
  for (const char* args : {"--version", "plain.txt 908", "plain.txt '\"pitts'",
                           "--area 908 plain.txt", "--text pitts -j4 plain.txt plain.txt -"}) {
    const std::string loads = lists.Run(args, "LD_DEBUG=files");
    EXPECT_NE(loads.find("status 0"), std::string::npos) << args << "\n" << loads;
    EXPECT_EQ(loads.find("libarchive"), std::string::npos) << args << "\n" << loads;
  }
  for (const char* args : {"--area 908 plain.txt a.gz", "--text pitts -j4 b.zip plain.txt"}) {
    EXPECT_NE(lists.Run(args, "LD_DEBUG=files").find("libarchive"), std::string::npos) << args;
  }
}

// The file the loader maps for the archive library's name.
std::string ArchiveLibraryFile() {
  void* handle = ::dlopen(DIALSIFT_ARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {};
  struct link_map* map = nullptr;
  std::string file;
  char real[PATH_MAX];
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
      ::realpath(map->l_name, real) != nullptr) {
    file = real;
  }
  ::dlclose(handle);
  return file;
}

// An empty file mounted over the library, in a mount namespace of the test's own: the program
// still starts and searches plain lists, the classic form as ever; each archive is an error of
// its own, on one thread or many; status 2.
TEST(ArchiveLibraryE2eTest, ArchivesAreErrorsWhenTheLibraryCannotBeLoaded) {
  const Lists lists;
  const std::string library = ArchiveLibraryFile();
  if (library.empty()) DIALSIFT_CANNOT_STAGE("the archive library's file cannot be found");
  WriteFile(lists.dir / "empty", "");
  std::filesystem::create_directory(lists.dir / "tree");
  for (const char* name : {"a.gz", "b.zip", "plain.txt"}) {
    std::filesystem::copy_file(lists.dir / name, lists.dir / ("tree/" + std::string(name)));
  }
  const std::vector<std::string> runs = {"--version",
                                         "--text pitts a.gz plain.txt b.zip",
                                         "--text pitts -j4 a.gz plain.txt b.zip",
                                         "plain.txt '\"pitts'",
                                         "--text pitts -j1 tree",
                                         "--text pitts -j4 tree"};
  const std::string classic = lists.Run(runs[3]);
  const std::string report = support::InChild([&]() -> std::string {
    if (std::string why = support::EnterPrivateMounts(); !why.empty()) return why;
    const std::string empty = lists.dir / "empty";
    if (::mount(empty.c_str(), library.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string(support::kSkip) +
             "bind mount over the library refused: " + std::strerror(errno);
    }
    struct stat st {};
    if (::stat(library.c_str(), &st) != 0 || st.st_size != 0) return "the library is not hidden";
    std::string all;
    for (const std::string& args : runs) all += lists.Run(args) + "\x1f";
    return all;
  });
  DIALSIFT_SKIP_IF_NOT_STAGED(report);
  std::vector<std::string> got;
  for (std::size_t at = 0, end; (end = report.find('\x1f', at)) != std::string::npos;
       at = end + 1) {
    got.push_back(report.substr(at, end - at));
  }
  ASSERT_EQ(got.size(), runs.size()) << report;
  EXPECT_EQ(got[0], "dialsift 1.4\nstatus 0\n");
  // The loader's own words, naming the library.
  const std::string head = "dialsift: a.gz: ";
  ASSERT_EQ(got[1].substr(0, head.size()), head) << got[1];
  const std::string reason = got[1].substr(head.size(), got[1].find('\n') - head.size());
  EXPECT_NE(reason.find("libarchive"), std::string::npos) << reason;
  const std::string filter =
      head + reason + "\nplain.txt:" + kLines[0] + "\ndialsift: b.zip: " + reason + "\nstatus 2\n";
  EXPECT_EQ(got[1], filter);
  EXPECT_EQ(got[2], filter);
  // In a folder, searched by the threads that open them: each told in its place.
  const std::string tree = "dialsift: tree/a.gz: " + reason + "\ndialsift: tree/b.zip: " + reason +
                           "\ntree/plain.txt:" + kLines[0] + "\nstatus 2\n";
  EXPECT_EQ(got[4], tree);
  EXPECT_EQ(got[5], tree);
  EXPECT_NE(classic.find(kLines[0]), std::string::npos) << classic;
  EXPECT_EQ(got[3], classic);
}

}  // namespace
}  // namespace dialsift
