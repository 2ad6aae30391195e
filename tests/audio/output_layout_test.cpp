/*
 * Checks how an output's channels become lists of numeric position codes, first from a speaker
 * mask, then from a bare channel count, and last by asking a sound server. The first two are pure
 * tables. The server tests steer the query through PULSE_SERVER, a variable of the whole process,
 * so it has to be set before each query and put back or cleared after it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "audio/output_layout.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zunavo {
namespace {

using Codes = std::vector<uint32_t>;

// Codes follow the mask's bits from the lowest up: 0x60F has bits 0 to 3, 9 and 10, giving 1, 2,
// 3, 4, 5, 6. A mask with too few bits is padded with 0 up to the channel count, but one with too
// many is not cut: 0x3F with 2 channels still gives six codes.
TEST(CodesFromSpeakerMask, Cases) {
    struct Case {
        uint32_t mask;
        unsigned channels;
        Codes codes;
    } cases[] = {
        {0x3, 2, {1, 2}},
        {0x3F, 6, {1, 2, 3, 4, 33, 34}},
        {0x60F, 6, {1, 2, 3, 4, 5, 6}},
        {0x63F, 8, {1, 2, 3, 4, 33, 34, 5, 6}},
        {0x0, 2, {0, 0}},
        {0x3, 4, {1, 2, 0, 0}},
        {0x3F, 2, {1, 2, 3, 4, 33, 34}},
        {0x803, 3, {1, 2, 0}},  // bit 11 (top centre) has no code
        {0x1C0, 3, {7, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(codes_from_speaker_mask(c.mask, c.channels), c.codes);
    }
}

// The web view's renderer orders an output's channels by its layout for that count.
TEST(CodesForChannelCount, WebViewLayouts) {
    // Four channels end in 33, 34 but five and six end in 5, 6, so a count's list is not a prefix
    // of the next one's. Ten channels give ten zeros, one per channel.
    const std::pair<unsigned, Codes> cases[] = {
        {1, {3}},
        {2, {1, 2}},
        {3, {1, 2, 3}},
        {4, {1, 2, 33, 34}},
        {5, {1, 2, 3, 5, 6}},
        {6, {1, 2, 3, 4, 5, 6}},
        {7, {1, 2, 3, 4, 9, 5, 6}},
        {8, {1, 2, 3, 4, 33, 34, 5, 6}},
        {10, Codes(10, 0)},
    };
    for (const auto& [channels, codes] : cases) {
        SCOPED_TRACE(channels);
        EXPECT_EQ(codes_for_channel_count(channels), codes);
    }
}

TEST(OutputChannelLayout, NoSoundServerGivesEmpty) {
    const char* old = std::getenv("PULSE_SERVER");
    // Copied because the setenv below may invalidate the pointer getenv returned; afterwards `old`
    // serves only to tell unset from set.
    const std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/zunavo-test/native", 1);
    // The refused connection ends the query: it returns long before its time-out would.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(default_output_channels(testing::kHangBound), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kHangBound);
    EXPECT_EQ(output_channel_layout(), Codes{});
    if (old)
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace zunavo

namespace zunavo {
namespace {

// A private PulseAudio server on its own socket, with one null sink of `channels` channels (or
// none when 0), ended when the object goes.
class PrivatePulse {
  public:
    explicit PrivatePulse(unsigned channels) {
        const std::string socket = (dir_ / "native").string();
        server_ = "unix:" + socket;
        std::vector<std::string> args = {
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--log-target=stderr",
            "--log-level=error",
            "-L",
            "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
        if (channels > 0) {
            args.push_back("-L");
            args.push_back("module-null-sink sink_name=test channels=" + std::to_string(channels));
        }
        const std::string home = dir_.path().string();
        pid_ = ::fork();
        // The child only sets its environment and becomes the server. If exec fails, _exit leaves
        // without running the test process's exit handlers a second time.
        if (pid_ == 0) {
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("pulseaudio", argv.data());
            ::_exit(127);
        }
        ready_ = testing::wait_for_path(socket);
    }
    ~PrivatePulse() {
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // signal. Waiting for the child ends the server before dir_, which holds its socket, is
        // destroyed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& server() const { return server_; }

  private:
    testing::TempDir dir_;
    std::string server_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

bool have_pulseaudio() {
    return std::system("command -v pulseaudio >/dev/null 2>&1") == 0;
}

TEST(OutputChannelLayout, PrivateServerDefaultSink) {
    if (!have_pulseaudio()) GTEST_SKIP() << "pulseaudio is not installed";
    const std::pair<unsigned, Codes> cases[] = {
        {2, {1, 2}},
        {6, {1, 2, 3, 4, 5, 6}},
        {8, {1, 2, 3, 4, 33, 34, 5, 6}},
        {0, {}},  // a server without any output
    };
    for (const auto& [channels, codes] : cases) {
        SCOPED_TRACE(channels);
        PrivatePulse pulse(channels);
        // Checked before PULSE_SERVER is set, so a failure here returns with the environment
        // unchanged.
        ASSERT_TRUE(pulse.ready());
        ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
        EXPECT_EQ(output_channel_layout(), codes);
        ::unsetenv("PULSE_SERVER");
    }
}

}  // namespace
}  // namespace zunavo
