// The chunk writer: the bytes arrive whole and in order whichever thread writes them (another
// at once, a job run late or never, none at all), a failure is told once at the next step,
// and a job that comes after its writer is gone writes nothing.
#include "base/chunk_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor.h"
#include "support/test_support.h"

namespace dialsift {
namespace {

using support::ReadFile;
using support::TempDir;

// Jobs kept until the test runs them, as a busy pool's queue keeps them.
struct HeldJobs {
  std::vector<std::function<void()>> jobs;
  Elsewhere Taker() {
    return [this](std::function<void()> job) {
      jobs.push_back(std::move(job));
      return true;
    };
  }
  void RunAll() {
    for (auto& job : jobs) job();
    jobs.clear();
  }
};

std::string Chunk(int i) { return std::string(1000 + i, static_cast<char>('a' + i % 26)); }

TEST(ChunkWriter, WritesEveryChunkInOrderWhoeverRunsTheWrites) {
  HeldJobs held;
  const struct {
    const char* name;
    Elsewhere elsewhere;
  } cases[] = {
      {"here", {}},
      {"on a thread of its own",
       [](std::function<void()> job) {
         std::thread(std::move(job)).detach();
         return true;
       }},
      {"queued and never run in time", held.Taker()},
      {"refused", [](std::function<void()>) { return false; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Descriptor file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.IsOpen());
    std::string expected;
    {
      ChunkWriter writer(c.elsewhere);
      for (int i = 0; i < 50; ++i) {
        std::string chunk = Chunk(i);
        expected += chunk;
        ASSERT_EQ(writer.Hand(file.Get(), chunk), 0) << c.name;
        EXPECT_TRUE(chunk.empty()) << c.name;
      }
      EXPECT_EQ(writer.Wait(), 0) << c.name;
    }
    held.RunAll();  // too late: each chunk was written when the next was handed
    EXPECT_EQ(ReadFile(dir / "out"), expected) << c.name;
  }
}

TEST(ChunkWriter, TellsAFailedWriteOnceAtTheNextStep) {
  std::string chunk = "bytes";
  ChunkWriter here;
  EXPECT_EQ(here.Hand(-1, chunk), EBADF);
  EXPECT_EQ(here.Wait(), 0);

  ChunkWriter elsewhere([](std::function<void()> job) {
    std::thread(std::move(job)).detach();
    return true;
  });
  EXPECT_EQ(elsewhere.Hand(-1, chunk), 0);
  chunk = "more";
  EXPECT_EQ(elsewhere.Hand(-1, chunk), EBADF);
  EXPECT_EQ(elsewhere.Wait(), 0);
}

TEST(ChunkWriter, AJobRunAfterItsWriterIsGoneWritesNothing) {
  TempDir dir;
  Descriptor file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  HeldJobs held;
  {
    ChunkWriter writer(held.Taker());
    std::string chunk = "once";
    ASSERT_EQ(writer.Hand(file.Get(), chunk), 0);
  }  // the destructor wrote it
  held.RunAll();
  EXPECT_EQ(ReadFile(dir / "out"), "once");
}

}  // namespace
}  // namespace dialsift
