#include "core/write_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "core/schema.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;

// True once /proc/locks lists a process waiting for a lock on the file with inode `inode`.
bool someone_waits_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string suffix = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> ") != std::string::npos && line.find(suffix) != std::string::npos)
            return true;
    return false;
}

// A writer in another process (zunavo-cli purging missing songs) waits while this process holds
// the library write lock of the same data folder, and goes on once it is released.
TEST(LibraryWriteLock, AWriterOfAnotherProcessWaits) {
    testing::TempDir home;
    const std::string env = "XDG_DATA_HOME='" + (home / "data").string() + "' XDG_CACHE_HOME='" +
                            (home / "cache").string() + "' '" + ZUNAVO_CLI_PATH + "' ";
    ASSERT_EQ(std::system((env + "app_info >/dev/null").c_str()), 0);  // makes the library
    const fs::path db = home / "data" / "com.orvik.zunavo" / "library.db";
    auto conn = open_library_db(db.string());
    ASSERT_TRUE(conn);
    AppState state(db, home / "artwork", home / "playback", std::move(conn).value());

    std::optional<LibraryWriteLock> held(state);
    struct stat lock_file {};
    ASSERT_EQ(::stat((db.string() + ".write-lock").c_str(), &lock_file), 0);

    std::atomic<bool> done{false};
    std::string out;
    std::thread other([&] {
        FILE* p = ::popen((env + "purge_missing").c_str(), "r");
        char buf[4096];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        if (p) ::pclose(p);
        done = true;
    });
    // Wait (bounded only against a hang) until the other process is seen waiting for the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (!done && !(waiting = someone_waits_on(lock_file.st_ino)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(waiting) << "the other process did not wait for the lock: " << out;
    EXPECT_FALSE(done);

    held.reset();
    other.join();
    EXPECT_TRUE(out.ends_with("{\"ok\":true,\"value\":0}\n")) << out;
}

}  // namespace
}  // namespace zunavo
