// Starting a program without waiting for it: it runs, no child is left to reap, and a program
// that cannot be started is an error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/open_external.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zunavo {
namespace {

// Reads what a program writes into the FIFO, waiting at most the hang bound for it.
std::string read_fifo(const std::filesystem::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "<open failed>";
    std::string out;
    const auto end = std::chrono::steady_clock::now() + testing::kHangBound;
    bool writer_seen = false;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0) break;
        char buf[256];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            out.append(buf, static_cast<size_t>(got));
            writer_seen = true;
        } else if (got == 0 && writer_seen) {
            break;  // the writer closed it
        }
    }
    ::close(fd);
    return out;
}

TEST(SpawnDetached, TheProgramRunsAndNoChildIsLeftToReap) {
    testing::TempDir dir;
    const auto fifo = dir / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(platform::spawn_detached(
        {"sh", "-c", "echo \"ran $1\" > \"$0\"", fifo.string(), "with args"}));
    // Nothing of it is this process's child any more: the middle child was reaped at once, and
    // the program's parent is another process.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(read_fifo(fifo), "ran with args\n");
}

TEST(SpawnDetached, AProgramThatCannotStartIsAnError) {
    testing::TempDir dir;
    const auto not_executable = dir / "script";
    { std::ofstream(not_executable) << "#!/bin/sh\n"; }
    struct Case {
        std::string program;
        std::string text;
    } cases[] = {
        {"zunavo-no-such-program", "No such file or directory (os error 2)"},
        {not_executable.string(), "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto st = platform::spawn_detached({c.program});
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.text);
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
    EXPECT_FALSE(platform::spawn_detached({}));
}

}  // namespace
}  // namespace zunavo
