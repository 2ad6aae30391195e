#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/commands.h"
#include "core/events.h"
#include "core/json.h"
#include "core/schema.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zunavo {
namespace {

struct Run {
    int exit_code;
    std::string out;
};

// The shell command that runs the headless runner with its data folders in `dir`; arguments are
// single-quoted.
std::string cli_command(const testing::TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "env XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CACHE_HOME='" +
                      (dir / "cache").string() + "' '" + ZUNAVO_CLI_PATH + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    return cmd;
}

// Starts the headless runner with its data folders in `dir`. Its standard output is read from
// the pipe answered.
FILE* start_cli(const testing::TempDir& dir, const std::vector<std::string>& args) {
    return ::popen(cli_command(dir, args).c_str(), "r");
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

// The same with its standard error after its output, in the one text read.
Run run_cli_with_errors(const testing::TempDir& dir, const std::vector<std::string>& args) {
    return finish_cli(::popen((cli_command(dir, args) + " 2>&1").c_str(), "r"));
}

// The same started in the folder `cwd`.
Run run_cli_in(const std::filesystem::path& cwd, const testing::TempDir& dir,
               const std::vector<std::string>& args) {
    const std::string cmd = "cd '" + cwd.string() + "' && " + cli_command(dir, args);
    return finish_cli(::popen(cmd.c_str(), "r"));
}

// The JSON lines of a run's output that are events named `name`, their payloads in order.
std::vector<Json> events_named(const std::string& out, const std::string& name) {
    std::vector<Json> payloads;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto j = Json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == name) payloads.push_back(j["payload"]);
    }
    return payloads;
}

// A playable WAV of a tenth of a second of silence (8 kHz, mono, 16 bits).
void write_wav(const std::filesystem::path& file) {
    const uint32_t data_bytes = 1600;
    std::string bytes = "RIFF";
    const auto put32 = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto put16 = [&bytes](uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    put32(36 + data_bytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    bytes += "data";
    put32(data_bytes);
    bytes.append(data_bytes, '\0');
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(HeadlessRunner, AnswersAndExitCodes) {
    testing::TempDir dir;
    auto r = run_cli(dir, {"app_info"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":{\"name\":\"Zunavo\",\"version\":\"0.1.0\"}}\n");

    // A first run created the library at the current version with its seeds.
    auto c = open_library_db((dir / "data" / "com.orvik.zunavo" / "library.db").string());
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->query_int("PRAGMA user_version"), 9);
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
}

// The arguments text is read with its nesting bounded: a deep text is refused as unreadable
// (no crash), one within the bound reaches the command.
TEST(HeadlessRunner, DeepArgumentsTextIsRefused) {
    testing::TempDir dir;
    // One command-line argument holds at most 128 KiB.
    const std::string deep = "{\"a\":" + std::string(60'000, '[') + std::string(60'000, ']') + "}";
    auto r = run_cli_with_errors(dir, {"app_info", deep});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "zunavo-cli: invalid args `args` for command `app_info`: recursion limit exceeded "
              "at line 1 column 517");
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
    const std::string shallow = "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}";
    r = run_cli(dir, {"app_info", shallow});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A wrong call exits 2 with what was wrong and the usage, before the library is opened (no data
// or cache folder is made): an unknown option, command or event, arguments that are not a JSON
// object, a timeout that is not plain decimal seconds above 0.
TEST(HeadlessRunner, AWrongCallIsRefusedBeforeAnythingIsOpened) {
    const std::string bad_timeout =
        "--timeout needs a plain decimal number of seconds above 0 (such as 30 or 2.5), not ";
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--verbose", "app_info"}, "unknown option --verbose"},
        {{"app_info", "--verbose"}, "unknown option --verbose"},
        {{"app_info", "--wait"}, "--wait needs an EVENT name"},
        {{"--wait", "--timeout", "5", "app_info"}, "--wait needs an EVENT name"},
        {{"--wait", "no-such-event", "app_info"},
         "--wait: no event is called \"no-such-event\" (zunavo-cli --help lists them)"},
        {{"--wait", "scan-finished", "--wait", "Scan-Finished", "rescan_library"},
         "--wait: no event is called \"Scan-Finished\" (zunavo-cli --help lists them)"},
        {{"app_info", "--timeout"}, "--timeout needs a number of SECONDS"},
        {{"--timeout", "0x10", "app_info"}, bad_timeout + "\"0x10\""},
        {{"--timeout", "1e3", "app_info"}, bad_timeout + "\"1e3\""},
        {{"--timeout", "+5", "app_info"}, bad_timeout + "\"+5\""},
        {{"--timeout", " 5", "app_info"}, bad_timeout + "\" 5\""},
        {{"--timeout", ".5", "app_info"}, bad_timeout + "\".5\""},
        {{"--timeout", "5.", "app_info"}, bad_timeout + "\"5.\""},
        {{"--timeout", "1.2.3", "app_info"}, bad_timeout + "\"1.2.3\""},
        {{"--timeout", "inf", "app_info"}, bad_timeout + "\"inf\""},
        {{"--timeout", "nan", "app_info"}, bad_timeout + "\"nan\""},
        {{"--timeout", "-1", "app_info"}, bad_timeout + "\"-1\""},
        {{"--timeout", "0", "app_info"}, bad_timeout + "\"0\""},
        {{"--timeout", "0.000", "app_info"}, bad_timeout + "\"0.000\""},
        {{"--timeout", "5abc", "app_info"}, bad_timeout + "\"5abc\""},
        {{"--timeout", "", "app_info"}, bad_timeout + "\"\""},
        {{"--timeout", std::string(400, '9'), "app_info"},
         bad_timeout + "\"" + std::string(400, '9') + "\""},
        {{}, "no COMMAND given"},
        {{"--timeout", "5"}, "no COMMAND given"},
        {{"app_info", "{}", "x"}, "too many arguments: \"x\" after JSON-ARGS"},
        {{"songs_cont"}, "no command is called \"songs_cont\" (zunavo-cli --help lists them)"},
        {{"songs_cont", "{not json"},
         "no command is called \"songs_cont\" (zunavo-cli --help lists them)"},
        {{"songs_count", "{\"x\":"},
         "invalid args `args` for command `songs_count`: parse error at line 1, column 6: syntax "
         "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {{"save_png", R"({"path":"\ud800"})"},
         "invalid args `args` for command `save_png`: parse error at line 1, column 16: syntax "
         "error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed "
         "by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
        {{"app_info", R"({"x":1e400})"},
         "invalid args `args` for command `app_info`: number overflow parsing '1e400'"},
        {{"app_info", "[1]"}, "JSON-ARGS must be a JSON object, not [1]"},
        {{"set_music_folder", "\"Music\""}, "JSON-ARGS must be a JSON object, not \"Music\""},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        std::string shown;
        for (const auto& a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const auto r = run_cli_with_errors(dir, c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "zunavo-cli: " + c.reason +
                             "\nusage: zunavo-cli [--wait EVENT]... [--timeout SECONDS] COMMAND "
                             "[JSON-ARGS]\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "a wrong call opened the library";
        EXPECT_FALSE(std::filesystem::exists(dir / "cache")) << "a wrong call made the cache";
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
        {{"--timeout", "0.5", "--wait", "scan-finished", "app_info"}, 3},
        {{"--wait", "export-finished", "--timeout", "1", "app_info"}, 3},
        {{"--timeout", "60", "--wait", "library-changed", "set_composer_fallback",
          R"({"enabled":true})"},
         0},
        {{"--timeout", "2", "--wait", "library-changed", "--wait", "radio-title",
          "set_composer_fallback", R"({"enabled":false})"},
         3},
        // A command that fails says so whatever the wait.
        {{"--timeout", "0.5", "--wait", "scan-finished", "reveal_export"}, 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        const auto r = run_cli(dir, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.out;
        EXPECT_NE(r.out.find("\"ok\":"), std::string::npos) << shown;
    }
}

// A folder given relative to where the runner starts is kept as the whole path, the same one
// however it was written; removing it the same way finds it.
TEST(HeadlessRunner, RelativeFoldersAreMadeWhole) {
    testing::TempDir dir;
    const auto here = std::filesystem::canonical(dir.path());
    for (const char* name : {"Music", "Tapes", "Old"})
        std::filesystem::create_directories(here / "home" / name);
    const auto home = here / "home";

    auto r = run_cli_in(home, dir, {"set_music_folder", R"({"path":"./Music/"})"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = run_cli_in(home / "Music", dir,
                   {"add_library_folders",
                    R"({"paths":["../Tapes","../Old",")" + (home / "Old").string() + R"("]})"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = run_cli_in(home, dir, {"remove_library_folder", R"({"path":"Old"})"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = run_cli(dir, {"get_settings"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto settings = Json::parse(r.out)["value"];
    EXPECT_EQ(settings["musicFolder"], (home / "Music").string());
    EXPECT_EQ(settings["folders"],
              Json::array({(home / "Music").string(), (home / "Tapes").string()}));
}

// The scan or export a command starts ends before the runner does, with no --wait: a rescan
// imports every new file and an export copies every song. When it cannot end within the
// timeout it is stopped, and the runner says so and exits 3.
TEST(HeadlessRunner, WaitsForTheWorkItStarted) {
    testing::TempDir dir;
    const auto music = dir / "music";
    std::filesystem::create_directories(music);
    auto r = run_cli(dir, {"set_music_folder", Json({{"path", music.string()}}).dump()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    constexpr int kSongs = 300;
    for (int i = 0; i < kSongs; ++i) write_wav(music / ("song " + std::to_string(i) + ".wav"));

    r = run_cli(dir, {"rescan_library"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto finished = events_named(r.out, "scan-finished");
    ASSERT_EQ(finished.size(), 1u) << r.out;
    EXPECT_EQ(finished[0]["added"], kSongs);
    r = run_cli(dir, {"songs_count"});
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":" + std::to_string(kSongs) + "}\n");

    r = run_cli(dir, {"list_song_ids", R"({"sort":"title","desc":false})"});
    const auto ids = Json::parse(r.out)["value"];
    const auto stick = dir / "stick";
    r = run_cli(
        dir, {"export_songs",
              Json({{"songIds", ids}, {"name", "All"}, {"destination", stick.string()}}).dump()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto exported = events_named(r.out, "export-finished");
    ASSERT_EQ(exported.size(), 1u) << r.out;
    EXPECT_EQ(exported[0]["copied"], kSongs);
    EXPECT_TRUE(std::filesystem::exists(stick / "All" / "All.m3u"));

    // New files the scan cannot take in within a thousandth of a second.
    for (int i = kSongs; i < 2 * kSongs; ++i)
        write_wav(music / ("song " + std::to_string(i) + ".wav"));
    const auto cut = run_cli_with_errors(dir, {"--timeout", "0.001", "rescan_library"});
    EXPECT_EQ(cut.exit_code, 3) << cut.out;
    EXPECT_NE(cut.out.find("zunavo-cli: the wait timed out after 0.001 s, before the scan the "
                           "command started had finished, and it was stopped: files it had not "
                           "read yet are not in the library (the next scan reads them)\n"),
              std::string::npos)
        << cut.out;
    // The scan's own end says why it stopped: the runner is not quitting.
    for (const Json& error : events_named(cut.out, "scan-error"))
        EXPECT_EQ(error, "Stopped: the wait of zunavo-cli timed out after 0.001 s");
}

// A FIFO made for the test, removed at its end.
struct Fifo {
    std::filesystem::path path;
    explicit Fifo(std::filesystem::path p) : path(std::move(p)) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    }
};

// Whether the file descriptor has something to read (or its end) within `bound`.
bool readable_within(int fd, std::chrono::milliseconds bound) {
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// The runner stops waiting when its timeout says so, also while the scan is held in the
// opening of a file that does not answer (a stalled network share): it leaves soon after its
// timeout, says what was left undone, and the library it leaves opens and answers.
TEST(HeadlessRunner, LeavesAtItsTimeoutWhileAFileDoesNotAnswer) {
    testing::TempDir dir;
    const auto music = dir / "music";
    std::filesystem::create_directories(music);
    auto r = run_cli(dir, {"set_music_folder", Json({{"path", music.string()}}).dump()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    write_wav(music / "stalled.wav");
    const Fifo reached(dir / "reached");
    const Fifo release(dir / "release");
    // Opened first, so that the announcement finds a reader however early it comes.
    const int reached_fd = ::open(reached.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reached_fd, 0);
    const std::string cmd = "env LD_PRELOAD='" + std::string(ZUNAVO_STALL_OPEN_PATH) +
                            "' ZUNAVO_STALL_REACHED='" + reached.path.string() +
                            "' ZUNAVO_STALL_RELEASE='" + release.path.string() + "' " +
                            cli_command(dir, {"--timeout", "3", "rescan_library"}) + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    const bool stalled = readable_within(reached_fd, testing::kHangBound);
    ::close(reached_fd);
    // The runner's output to its end, which comes when it leaves: within the bound only if it
    // did not wait for the file.
    std::string out;
    bool left = false;
    if (stalled) {
        std::array<char, 4096> buf{};
        const int fd = ::fileno(p);
        while (readable_within(fd, testing::kHangBound)) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0) {
                left = true;
                break;
            }
            out.append(buf.data(), static_cast<size_t>(n));
        }
    }
    // The file answers now, whether or not the runner is still there to read it.
    if (const int fd = ::open(release.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
        ::close(fd);
    const auto rest = finish_cli(p);
    out += rest.out;
    ASSERT_TRUE(stalled) << "the scan never opened the stalled file";
    EXPECT_TRUE(left) << "the runner waited for the file that did not answer: " << out;
    EXPECT_EQ(rest.exit_code, 3) << out;
    EXPECT_NE(out.find("zunavo-cli: the wait timed out after 3 s, before the scan the command "
                       "started had finished, and it was stopped: files it had not read yet are "
                       "not in the library (the next scan reads them). A file it was reading did "
                       "not answer: the runner left without waiting for it\n"),
              std::string::npos)
        << out;
    // The library it left opens and answers; the file that did not answer is read by the next
    // scan.
    r = run_cli(dir, {"rescan_library"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    r = run_cli(dir, {"songs_count"});
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":1}\n");
}

// The list of events that --wait accepts is the list of what the core sends: every name that a
// module outside the shell passes to an EventSink is on it, and nothing else.
TEST(HeadlessRunner, TheEventListIsWhatTheCoreSends) {
    const auto src =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "src";
    ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
    const std::regex emitted(R"re(emit_(?:all\(|to\([^,()]+,\s*)"([a-z-]+)")re");
    std::set<std::string> sent;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const auto& file = entry.path();
        if (!entry.is_regular_file() || file.extension() != ".cpp") continue;
        if (file.lexically_relative(src).begin()->string() == "shell") continue;
        const std::string text = testing::read_file(file);
        for (std::sregex_iterator it(text.begin(), text.end(), emitted), end; it != end; ++it)
            sent.insert((*it)[1].str());
    }
    EXPECT_EQ(sent, std::set<std::string>(kCoreEventNames.begin(), kCoreEventNames.end()));
}

// Asked for help, the runner prints how to call it, its options and every command the
// dispatcher answers (no more, no fewer) with the keys of its arguments, and exits 0 without
// opening (or creating) a library.
TEST(HeadlessRunner, HelpNamesOptionsAndCommands) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        testing::TempDir dir;
        const auto r = run_cli(dir, {flag});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind("usage: zunavo-cli ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--wait EVENT"), std::string::npos);
        EXPECT_NE(r.out.find("--timeout SECONDS"), std::string::npos);
        EXPECT_NE(r.out.find("3 when the command succeeded but an event named by\n--wait was not "
                             "sent, or the scan or export it started did not finish"),
                  std::string::npos)
            << r.out;
        const auto events_at = r.out.find("\nevents:\n");
        const auto listed = r.out.find("\ncommands ");
        ASSERT_NE(events_at, std::string::npos) << r.out;
        ASSERT_NE(listed, std::string::npos) << r.out;
        std::istringstream event_words(r.out.substr(events_at + 9, listed - events_at - 9));
        const std::vector<std::string> events{std::istream_iterator<std::string>(event_words), {}};
        EXPECT_EQ(events, std::vector<std::string>(kCoreEventNames.begin(), kCoreEventNames.end()));
        // Below the heading, a command a line: its name, then its arguments' keys as declared.
        const auto first = r.out.find(":\n", listed);
        ASSERT_NE(first, std::string::npos) << r.out;
        std::istringstream lines(r.out.substr(first + 2));
        std::vector<std::string> names;
        std::map<std::string, std::string> keys;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            std::getline(words >> std::ws, keys[name]);
            names.push_back(name);
        }
        EXPECT_THAT(names, ::testing::Contains("write_tags"));
        const auto registry = build_command_registry();
        EXPECT_EQ(names, registry.names());
        EXPECT_EQ(keys["set_music_folder"], "{path: path}");
        EXPECT_EQ(keys["rate_song"], "{songId: integer, stars: integer}");
        EXPECT_EQ(keys["folder"], "{path?: path}");
        EXPECT_EQ(keys["app_info"], "{}");
        for (const auto& name : names)
            EXPECT_EQ(keys[name], describe_arg_decls(registry.find(name)->args)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "help opened the library";
    }
}

}  // namespace
}  // namespace zunavo
