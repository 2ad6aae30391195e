#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "core/commands.h"
#include "core/schema.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

struct Run {
    int exit_code;
    std::string out;
};

// Starts the headless runner with its data folders in `dir`; arguments are single-quoted. Its
// standard output is read from the pipe answered.
FILE* start_cli(const testing::TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "env XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CACHE_HOME='" +
                      (dir / "cache").string() + "' '" + ZUNAVO_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    return ::popen(cmd.c_str(), "r");
}

// Reads the runner's output to its end and waits for it.
Run finish_cli(FILE* p) {
    std::string out;
    std::array<char, 4096> buf{};
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs the headless runner with its data folders in `dir`; arguments are single-quoted.
Run run_cli(const testing::TempDir& dir, const std::vector<std::string>& args) {
    return finish_cli(start_cli(dir, args));
}

TEST(HeadlessRunner, AnswersAndExitCodes) {
    testing::TempDir dir;
    auto r = run_cli(dir, {"app_info"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":{\"name\":\"Zunavo\",\"version\":\"0.1.0\"}}\n");

    r = run_cli(dir, {"nope"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Command nope not found\"}\n");

    // A first run created the library at the current version with its seeds.
    auto c = open_library_db((dir / "data" / "com.orvik.zunavo" / "library.db").string());
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->query_int("PRAGMA user_version"), 7);
    EXPECT_EQ(*c->query_int("SELECT count(*) FROM playlists"), 2);
}

// Two runners started together on a new data folder both start: the one that creates the
// library makes the other wait, which then finds it made (no "table ... already exists", no
// "database is locked").
TEST(HeadlessRunner, TwoFirstStartsTogetherBothAnswer) {
    for (int round = 0; round < 4; ++round) {
        testing::TempDir dir;
        std::array<FILE*, 2> runners{};
        for (auto& r : runners) r = start_cli(dir, {"songs_count", "{}"});
        for (FILE* r : runners) {
            ASSERT_NE(r, nullptr);
            const auto run = finish_cli(r);
            EXPECT_EQ(run.exit_code, 0) << "round " << round;
            EXPECT_EQ(run.out, "{\"ok\":true,\"value\":0}\n") << "round " << round;
        }
        auto c = open_library_db((dir / "data" / "com.orvik.zunavo" / "library.db").string());
        ASSERT_TRUE(c);
        EXPECT_EQ(*c->query_int("PRAGMA user_version"), kSchemaVersion);
        EXPECT_EQ(*c->query_int("SELECT count(*) FROM playlists"), 2) << "seeded once";
    }
}

TEST(HeadlessRunner, PrintsEventsAndWaits) {
    testing::TempDir dir;
    auto r = run_cli(dir, {"--wait", "library-changed", "--timeout", "60", "set_composer_fallback",
                           R"({"enabled":false})"});
    EXPECT_EQ(r.exit_code, 0);
    const auto first_line = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(first_line, R"({"event":"library-changed","payload":null})");
    EXPECT_NE(r.out.find(R"("composerFallback":false)"), std::string::npos);

    // Arguments that are not JSON get the answer of any invalid arguments.
    r = run_cli(dir, {"save_png", R"({"path":"\ud800"})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.out,
        "{\"ok\":false,\"error\":\"invalid args `args` for command `save_png`: parse error at "
        "line 1, column 16: syntax error while parsing value - invalid string: surrogate "
        "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\\\"\\\\ud800\\\"'\"}\n");
    // A number too large for a double is refused the same way, and the runner exits normally.
    r = run_cli(dir, {"app_info", R"({"x":1e400})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "{\"ok\":false,\"error\":\"invalid args `args` for command `app_info`: number "
              "overflow parsing '1e400'\"}\n");
    r = run_cli(dir, {"nope", "{not json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Command nope not found\"}\n");
}

// The arguments text is read with its nesting bounded: a deep text is refused as unreadable
// (no crash), one within the bound reaches the command.
TEST(HeadlessRunner, DeepArgumentsTextIsRefused) {
    testing::TempDir dir;
    // One command-line argument holds at most 128 KiB.
    const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
    auto r = run_cli(dir, {"app_info", deep});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "{\"ok\":false,\"error\":\"invalid args `args` for command `app_info`: recursion "
              "limit exceeded at line 1 column 513\"}\n");
    const std::string shallow = std::string(300, '[') + std::string(300, ']');
    r = run_cli(dir, {"app_info", shallow});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A wrong call exits 2 with what was wrong and the usage, before the library is opened (no data
// folder is made); a timeout is a finite number of seconds above 0.
TEST(HeadlessRunner, AWrongCallIsRefusedBeforeAnythingIsOpened) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--verbose", "app_info"}, "unknown option --verbose"},
        {{"app_info", "--verbose"}, "unknown option --verbose"},
        {{"app_info", "--wait"}, "--wait needs an EVENT name"},
        {{"--wait", "--timeout", "5", "app_info"}, "--wait needs an EVENT name"},
        {{"app_info", "--timeout"}, "--timeout needs a number of SECONDS"},
        {{"--timeout", "inf", "app_info"},
         "--timeout needs a finite number of seconds above 0, not \"inf\""},
        {{"--timeout", "nan", "app_info"},
         "--timeout needs a finite number of seconds above 0, not \"nan\""},
        {{"--timeout", "-1", "app_info"},
         "--timeout needs a finite number of seconds above 0, not \"-1\""},
        {{"--timeout", "0", "app_info"},
         "--timeout needs a finite number of seconds above 0, not \"0\""},
        {{"--timeout", "5abc", "app_info"},
         "--timeout needs a finite number of seconds above 0, not \"5abc\""},
        {{"--timeout", "1e999", "app_info"},
         "--timeout needs a finite number of seconds above 0, not \"1e999\""},
        {{"--timeout", "", "app_info"},
         "--timeout needs a finite number of seconds above 0, not \"\""},
        {{}, "no COMMAND given"},
        {{"--timeout", "5"}, "no COMMAND given"},
        {{"app_info", "{}", "x"}, "too many arguments: \"x\" after JSON-ARGS"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        std::vector<std::string> args = c.args;
        std::string shown;
        for (const auto& a : args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        // Standard error into the output read.
        std::string cmd = "env XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CACHE_HOME='" +
                          (dir / "cache").string() + "' '" + ZUNAVO_CLI_PATH + "'" + shown +
                          " 2>&1";
        const auto r = finish_cli(::popen(cmd.c_str(), "r"));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, std::string("zunavo-cli: ") + c.reason +
                             "\nusage: zunavo-cli [--wait EVENT]... [--timeout SECONDS] COMMAND "
                             "[JSON-ARGS]\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "a wrong call opened the library";
    }
}

// A wait that runs out exits 3 after printing the answer; one whose events come exits with the
// command's own status, and a short timeout written as a fraction is taken as it stands.
TEST(HeadlessRunner, AWaitThatRunsOutExitsThree) {
    testing::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    } cases[] = {
        {{"--timeout", "0.5", "--wait", "no-such-event", "app_info"}, 3},
        {{"--wait", "no-such-event", "--timeout", "1", "app_info"}, 3},
        {{"--timeout", "60", "--wait", "library-changed", "set_composer_fallback",
          R"({"enabled":true})"},
         0},
        {{"--timeout", "60", "--wait", "library-changed", "--wait", "no-such-event",
          "set_composer_fallback", R"({"enabled":false})"},
         3},
        // A command that fails says so whatever the wait.
        {{"--timeout", "0.5", "--wait", "no-such-event", "nope"}, 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        const auto r = run_cli(dir, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.out;
        EXPECT_NE(r.out.find("\"ok\":"), std::string::npos) << shown;
    }
}

// Asked for help, the runner prints how to call it, its options and every command the
// dispatcher answers (no more, no fewer), and exits 0 without opening (or creating) a library.
TEST(HeadlessRunner, HelpNamesOptionsAndCommands) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        testing::TempDir dir;
        const auto r = run_cli(dir, {flag});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind("usage: zunavo-cli ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--wait EVENT"), std::string::npos);
        EXPECT_NE(r.out.find("--timeout SECONDS"), std::string::npos);
        EXPECT_NE(
            r.out.find("3 when the\ncommand succeeded but an event named by --wait was not sent"),
            std::string::npos)
            << r.out;
        const auto listed = r.out.find("\ncommands:\n");
        ASSERT_NE(listed, std::string::npos) << r.out;
        std::istringstream words(r.out.substr(listed + 11));
        std::vector<std::string> names{std::istream_iterator<std::string>(words), {}};
        EXPECT_THAT(names, ::testing::Contains("set_music_folder"));
        EXPECT_THAT(names, ::testing::Contains("write_tags"));
        EXPECT_EQ(names, build_command_registry().names());
        EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "help opened the library";
    }
}

}  // namespace
}  // namespace zunavo
