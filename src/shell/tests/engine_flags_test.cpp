#include "shell/engine_flags.h"

#include <gtest/gtest.h>

#include <string>

namespace zunavo::shell {
namespace {

TEST(EngineFlags, TheProgramsFlagsJoinTheUsersWithoutLosingAny) {
    struct Case {
        const char* user;
        const char* expected;  // without the WebRTC limit, which ends every line
    };
    const Case cases[] = {
        {"", "--disable-features=AudioServiceOutOfProcess --no-unsandboxed-zygote"},
        {"--enable-logging",
         "--enable-logging --disable-features=AudioServiceOutOfProcess --no-unsandboxed-zygote"},
        {"  --enable-logging  ",
         "--enable-logging --disable-features=AudioServiceOutOfProcess --no-unsandboxed-zygote"},
        // The engine reads one list of disabled features: the user's is extended, not replaced.
        {"--disable-features=A,B --enable-logging",
         "--disable-features=A,B,AudioServiceOutOfProcess --enable-logging "
         "--no-unsandboxed-zygote"},
        {"--disable-features=",
         "--disable-features=AudioServiceOutOfProcess --no-unsandboxed-zygote"},
        // Of two lists the engine keeps the last.
        {"--disable-features=A --disable-features=B",
         "--disable-features=A --disable-features=B,AudioServiceOutOfProcess "
         "--no-unsandboxed-zygote"},
        // Another switch that merely ends in the same words is not the list.
        {"--x-disable-features=A",
         "--x-disable-features=A --disable-features=AudioServiceOutOfProcess "
         "--no-unsandboxed-zygote"},
        {"--no-unsandboxed-zygote",
         "--no-unsandboxed-zygote --disable-features=AudioServiceOutOfProcess"},
        // WebRTC's limit is the program's: a value the user gave gives way to it.
        {"--force-webrtc-ip-handling-policy=default --enable-logging",
         "--enable-logging --disable-features=AudioServiceOutOfProcess --no-unsandboxed-zygote"},
        {"--force-webrtc-ip-handling-policy",
         "--disable-features=AudioServiceOutOfProcess --no-unsandboxed-zygote"},
        // A switch that only begins with the same words is another one.
        {"--force-webrtc-ip-handling-policy-x=1",
         "--force-webrtc-ip-handling-policy-x=1 --disable-features=AudioServiceOutOfProcess "
         "--no-unsandboxed-zygote"},
    };
    // WebRTC sends no UDP, whatever the user asked for.
    const std::string webrtc = " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    for (const auto& c : cases) EXPECT_EQ(with_engine_flags(c.user), c.expected + webrtc) << c.user;
}

}  // namespace
}  // namespace zunavo::shell
