// The page's saved state kept in the data folder: what reaches the file and when, what is
// refused, and what is read back from a file that may hold anything.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/kept_page_state.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kHour = std::chrono::milliseconds(3600 * 1000);

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Records every write the keeper makes, and lets a test wait for the next one.
class Writes {
  public:
    PageStateKeeper::Writer writer() {
        return [this](const std::string& content) {
            std::lock_guard lock(mutex_);
            contents_.push_back(content);
            done_.notify_all();
            return true;
        };
    }
    std::vector<std::string> contents() {
        std::lock_guard lock(mutex_);
        return contents_;
    }
    bool wait_for(size_t n) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, 60s, [&] { return contents_.size() >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::string> contents_;
};

TEST(KeptPageState, EverySaveReachesTheFileWithinTheIntervalAndTheOtherNameStays) {
    testing::TempDir dir;
    const fs::path file = kept_page_state_file(dir.path());
    write_text(file, R"({"zunavo.eq":"{\"enabled\":true}"})");
    PageStateKeeper keeper(file, 20ms);
    ASSERT_TRUE(keeper.keep("zunavo.player", R"({"index":1,"position":47})").ok());
    // No flush and no stop: what a kill finds on the disk.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    KeptPageState read;
    while (std::chrono::steady_clock::now() < deadline) {
        read = read_kept_page_state(file);
        if (read.contains("zunavo.player")) break;
        // What is on the disk is the condition: no event tells a reader of the file that the
        // keeper's own thread has renamed it into place, so it is looked at again, bounded.
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(read, (KeptPageState{{"zunavo.eq", R"({"enabled":true})"},
                                   {"zunavo.player", R"({"index":1,"position":47})"}}));
}

TEST(KeptPageState, SavesWithinTheIntervalAreWrittenTogetherAndTheLastIsWrittenAtTheEnd) {
    Writes writes;
    {
        PageStateKeeper keeper({}, writes.writer(), kHour);
        for (int i = 0; i <= 200; ++i)
            ASSERT_TRUE(
                keeper.keep("zunavo.player", "{\"position\":" + std::to_string(i) + "}").ok());
        // The first save after a quiet time is written at once.
        ASSERT_TRUE(writes.wait_for(1));
    }
    const auto contents = writes.contents();
    EXPECT_LE(contents.size(), 2u);
    EXPECT_EQ(contents.back(), kept_page_state_text({{"zunavo.player", "{\"position\":200}"}}));
}

TEST(KeptPageState, FlushWritesWhatWaitsAndAnUnchangedSaveWritesNothing) {
    Writes writes;
    PageStateKeeper keeper({}, writes.writer(), kHour);
    ASSERT_TRUE(keeper.keep("zunavo.eq", "a").ok());
    ASSERT_TRUE(writes.wait_for(1));
    ASSERT_TRUE(keeper.keep("zunavo.eq", "b").ok());
    keeper.flush();
    ASSERT_EQ(writes.contents().size(), 2u);
    EXPECT_EQ(writes.contents().back(), kept_page_state_text({{"zunavo.eq", "b"}}));
    ASSERT_TRUE(keeper.keep("zunavo.eq", "b").ok());
    keeper.flush();
    EXPECT_EQ(writes.contents().size(), 2u);
}

TEST(KeptPageState, OnlyThePagesOwnNamesAndTextsWithinTheLimitAreKept) {
    Writes writes;
    PageStateKeeper keeper({}, writes.writer(), kHour);
    for (const std::string name :
         {"zunavo.other", "", "../library.db", "zunavo.player ", "ZUNAVO.EQ"})
        EXPECT_FALSE(keeper.keep(name, "{}").ok()) << name;
    EXPECT_FALSE(keeper.keep("zunavo.player", std::string(kKeptTextLimit + 1, 'x')).ok());
    EXPECT_TRUE(keeper.keep("zunavo.player", std::string(kKeptTextLimit, 'x')).ok());
    keeper.flush();
    ASSERT_FALSE(writes.contents().empty());
    const Json doc = Json::parse(writes.contents().back());
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc["zunavo.player"].get<std::string>().size(), kKeptTextLimit);
}

TEST(KeptPageState, AFileThatHoldsAnythingGivesOnlyItsValidEntries) {
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* what;
        std::string content;
        KeptPageState expected;
    } cases[] = {
        {"empty", "", {}},
        {"not JSON", "\x89PNG\r\n\x1a\n garbage", {}},
        {"cut short", R"({"zunavo.player":"{\"ind)", {}},
        {"an array", R"(["zunavo.player","x"])", {}},
        {"deeply nested", nested, {}},
        {"a nested value beside a good one",
         R"({"zunavo.eq":)" + nested + R"(,"zunavo.player":"p"})",
         {{"zunavo.player", "p"}}},
        {"other names and types",
         R"({"zunavo.player":12,"zunavo.eq":"e","other":"o","../x":"y"})",
         {{"zunavo.eq", "e"}}},
        {"a text over the limit",
         R"({"zunavo.player":")" + std::string(kKeptTextLimit + 1, 'x') + R"(","zunavo.eq":"e"})",
         {{"zunavo.eq", "e"}}},
    };
    testing::TempDir dir;
    const fs::path file = dir / "page-state.json";
    EXPECT_TRUE(read_kept_page_state(file).empty()) << "missing";
    for (const auto& c : cases) {
        write_text(file, c.content);
        EXPECT_EQ(read_kept_page_state(file), c.expected) << c.what;
    }
    // A folder, and a file far over any size the program writes.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_TRUE(read_kept_page_state(file).empty()) << "a folder";
    fs::remove(file);
    {
        std::ofstream out(file, std::ios::binary);
        out << R"({"zunavo.eq":"e","zunavo.player":")";
        out << std::string(16 * kKeptTextLimit, 'x') << "\"}";
    }
    EXPECT_TRUE(read_kept_page_state(file).empty()) << "oversized";
}

// A crash in the middle of a write leaves its temporary file beside the kept one; the next start
// removes it, and only it.
TEST(KeptPageState, TheStartRemovesWhatACutWriteLeftAndNothingElse) {
    testing::TempDir dir;
    const fs::path file = kept_page_state_file(dir.path());
    write_text(file, R"({"zunavo.eq":"{}"})");
    const std::vector<std::string> leftovers = {".page-state.json.4242.0.tmp",
                                                ".page-state.json.7.31.tmp"};
    const std::vector<std::string> others = {
        ".page-state.json.tmp",
        ".page-state.json.x.1.tmp",
        "page-state.json.1.2.tmp",
        ".albums.answer.4242.0.tmp",
        "library.db",
        ".page-state.json.1.2.tmp.keep",
    };
    for (const auto& name : leftovers) write_text(dir.path() / name, "{");
    for (const auto& name : others) write_text(dir.path() / name, "x");
    fs::create_directory(dir.path() / ".page-state.json.9.9.tmp");
    remove_kept_page_state_leftovers(file);
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ".page-state.json.9.9.tmp"));
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace zunavo
