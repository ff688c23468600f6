#include "run/list_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dialsift {
namespace {

// Each list's bytes are "N:LINES": LINES hits of the list N recorded, "N/i" for the ith.
ListEnd RecordLines(std::string_view bytes, HitRecorder& out) {
  const std::size_t colon = bytes.find(':');
  const std::string n(bytes.substr(0, colon));
  const int lines = std::stoi(std::string(bytes.substr(colon + 1)));
  for (int i = 0; i < lines; ++i)
    out.Add(n + "/" + std::to_string(i), static_cast<unsigned>(i + 1));
  ListEnd end;
  end.count = static_cast<std::uint64_t>(lines);
  return end;
}

// Every record of the next list, in the order taken.
std::vector<std::string> TakeAll(ListPool& pool, std::uint64_t* count = nullptr) {
  std::vector<std::string> lines;
  const ListEnd end = pool.TakeNext([&](const HitChunk& chunk) {
    for (std::size_t i = 0; i < chunk.Size(); ++i) {
      EXPECT_EQ(chunk.Line(i).substr(chunk.Line(i).find('/') + 1),
                std::to_string(chunk.Number(i) - 1));
      lines.emplace_back(chunk.Line(i));
    }
  });
  if (count != nullptr) *count = end.count;
  return lines;
}

TEST(ListPoolTest, ListsComeBackInTheOrderAddedWhateverOrderTheyEnd) {
  // The first lists take longest, so the later ones end first.
  ListPool pool(4, 64, std::size_t{64} << 20,
                [](unsigned, int, std::string_view bytes, HitRecorder& out) {
                  const int n = std::stoi(std::string(bytes.substr(0, bytes.find(':'))));
                  std::this_thread::sleep_for(std::chrono::milliseconds(n < 4 ? 20 - 5 * n : 0));
                  return RecordLines(bytes, out);
                });
  const int kLists = 40;
  for (int n = 0; n < kLists; ++n) pool.Add(std::to_string(n) + ":" + std::to_string(n * 500));
  for (int n = 0; n < kLists; ++n) {
    std::uint64_t count = 0;
    const std::vector<std::string> lines = TakeAll(pool, &count);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n * 500));
    EXPECT_EQ(count, static_cast<std::uint64_t>(n * 500));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i], std::to_string(n) + "/" + std::to_string(i));
    }
  }
  EXPECT_TRUE(pool.Empty());
}

TEST(ListPoolTest, ALaterListWaitsPastTheBoundTheListAtItsTurnStreams) {
  constexpr std::size_t kBound = std::size_t{1} << 20;
  std::atomic<bool> go{false};
  std::atomic<int> later_added{0};
  ListPool pool(2, 8, kBound, [&](unsigned, int, std::string_view bytes, HitRecorder& out) {
    if (bytes[0] == '0') {
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return RecordLines(bytes, out);
    }
    for (int i = 0; i < 400000; ++i) {
      out.Add("1/" + std::to_string(i), static_cast<unsigned>(i + 1));
      ++later_added;
    }
    ListEnd end;
    end.count = 400000;
    return end;
  });
  EXPECT_TRUE(pool.HasRoom(kBound));
  pool.Add("0:300000");
  pool.Add("1:");
  EXPECT_FALSE(pool.HasRoom(kBound));
  // Records take some 30 bytes each: the later list stops within the bound and a chunk.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(later_added.load(), 60000);
  go = true;
  // Far more than the bound, taken as it comes.
  EXPECT_EQ(TakeAll(pool).size(), 300000U);
  const std::vector<std::string> later = TakeAll(pool);
  ASSERT_EQ(later.size(), 400000U);
  EXPECT_EQ(later.back(), "1/399999");
}

TEST(ListPoolTest, AFailedSearchComesBackAtItsTurn) {
  ListPool pool(3, 8, std::size_t{1} << 20,
                [](unsigned, int, std::string_view bytes, HitRecorder& out) {
                  if (bytes[0] == '1') {
                    out.Add("1/0", 1);
                    throw std::runtime_error("list 1");
                  }
                  return RecordLines(bytes, out);
                });
  pool.Add("0:3");
  pool.Add("1:");
  pool.Add("2:2");
  EXPECT_EQ(TakeAll(pool).size(), 3U);
  EXPECT_THROW(TakeAll(pool), std::runtime_error);
  EXPECT_EQ(TakeAll(pool), (std::vector<std::string>{"2/0", "2/1"}));
}

TEST(ListPoolTest, StopsWithSearchesWaitingAndListsNotTaken) {
  std::atomic<int> searched{0};
  {
    ListPool pool(2, 8, 1024, [&](unsigned, int, std::string_view bytes, HitRecorder& out) {
      ++searched;
      return RecordLines(bytes, out);
    });
    for (int n = 0; n < 6; ++n) pool.Add(std::to_string(n) + ":100000");
    while (searched < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Gone without a hang, and the searches past the bound stopped where they waited: each
  // thread holds at most one list waiting for its turn behind the first, which nobody takes.
  EXPECT_GE(searched.load(), 2);
  EXPECT_LE(searched.load(), 3);
}

}  // namespace
}  // namespace dialsift
