#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/json_text.h"
#include "core/runtime.h"
#include "core/schema.h"
#include "support/app_fixture.h"

namespace zunavo {
namespace {

using testing::AppFixture;

TEST(Dispatcher, NamesMatchByteForByte) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    EXPECT_TRUE(f.call("app_info").ok);
    for (const std::string name : {"App_info", "app_info ", " app_info", "APP_INFO", "nope", ""}) {
        const auto a = f.call(name);
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.value, Json("Command " + name + " not found"));
    }
}

struct ArgCase {
    const char* command;
    Json args;
    const char* error;
};

TEST(Dispatcher, InvalidArgumentTexts) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const ArgCase cases[] = {
        {"save_png",
         {{"data", Json::array()}},
         "invalid args `path` for command `save_png`: command save_png missing required key path"},
        {"save_png",
         {{"path", 5}, {"data", Json::array()}},
         "invalid args `path` for command `save_png`: invalid type: integer `5`, expected a "
         "string"},
        {"save_png",
         {{"path", "/x.png"}, {"data", Json::array({137, 256})}},
         "invalid args `data` for command `save_png`: invalid value: integer `256`, expected u8"},
        {"save_png",
         {{"path", "/x.png"}, {"data", "iVBOR"}},
         "invalid args `data` for command `save_png`: invalid type: string \"iVBOR\", expected a "
         "sequence"},
        {"set_composer_fallback",
         {{"enabled", nullptr}},
         "invalid args `enabled` for command `set_composer_fallback`: invalid type: null, expected "
         "a "
         "boolean"},
        {"set_composer_fallback",
         {{"enabled", "true"}},
         "invalid args `enabled` for command `set_composer_fallback`: invalid type: string "
         "\"true\", expected a boolean"},
        {"now_playing",
         {{"title", "Song"}},
         "invalid args `playing` for command `now_playing`: command now_playing missing required "
         "key "
         "playing"},
        {"now_playing",
         {{"title", 1.5}, {"playing", true}},
         "invalid args `title` for command `now_playing`: invalid type: floating point `1.5`, "
         "expected "
         "a string"},
        // Arguments that are not an object carry no keys at all.
        {"open_developer_link", Json::array({"website"}),
         "invalid args `kind` for command `open_developer_link`: command open_developer_link "
         "missing "
         "required key kind"},
    };
    for (const auto& c : cases) {
        const auto a = f.call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(a.value, Json(c.error));
    }
}

// A value of the kind an argument declares, which its reader takes.
Json value_of(ArgKind kind) {
    switch (kind) {
        case ArgKind::boolean:
            return false;
        case ArgKind::integer:
        case ArgKind::index:
        case ArgKind::number:
            return 0;
        case ArgKind::text:
        case ArgKind::path:
            return "";
        case ArgKind::record:
            return Json::object();
        default:
            return Json::array();
    }
}

// A value no reader of `kind` takes.
Json wrong_value_for(ArgKind kind) {
    switch (kind) {
        case ArgKind::text:
        case ArgKind::path:
            return 5;
        default:
            return "x";
    }
}

// Every command reads the arguments it declares (which the CLI's help prints), in the declared
// order, before it does anything: with the keys before one given, a required key left out is
// refused as missing, an optional one of the wrong kind as that key's bad value. A command that
// read a key it does not declare, or skipped one it does, would answer otherwise.
TEST(Dispatcher, EveryCommandReadsWhatItDeclares) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const CommandRegistry registry = build_command_registry();
    // Values past a command's own check, where the placeholder of the kind is refused.
    const std::map<std::pair<std::string, std::string>, Json> valid_values = {
        {{"new_playlist", "kind"}, "normal"},
    };
    for (const std::string& name : registry.names()) {
        const ArgDecls& decls = registry.find(name)->args;
        for (size_t i = 0; i < decls.size(); ++i) {
            SCOPED_TRACE(name + " " + decls[i].key);
            Json args = Json::object();
            for (size_t j = 0; j < i; ++j) {
                const auto special = valid_values.find({name, decls[j].key});
                args[decls[j].key] =
                    special != valid_values.end() ? special->second : value_of(decls[j].kind);
            }
            const std::string prefix =
                fmt::format("invalid args `{}` for command `{}`: ", decls[i].key, name);
            if (decls[i].optional) {
                args[decls[i].key] = wrong_value_for(decls[i].kind);
                EXPECT_EQ(f.err(name, args).rfind(prefix, 0), 0u);
            } else {
                EXPECT_EQ(
                    f.err(name, args),
                    prefix + fmt::format("command {} missing required key {}", name, decls[i].key));
            }
        }
    }
    // What the help prints of two commands.
    EXPECT_EQ(describe_arg_decls(registry.find("rate_song")->args),
              "{songId: integer, stars: integer}");
    EXPECT_EQ(describe_arg_decls(registry.find("now_playing")->args),
              "{title?: text, artist?: text, playing: boolean}");
}

// Another program holds the library's write lock for longer than a write waits: every command
// the page sends that writes says so in words, not with SQLite's "database is locked", and none
// of them leaves a part of its change behind.
TEST(Dispatcher, EveryWriteMetByALongOutsideLockIsToldInWords) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    f.app.state().write_wait = std::chrono::milliseconds(200);
    auto other = open_library_db(f.app.state().db_path.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    const std::pair<const char*, Json> writes[] = {
        {"rate_song", {{"songId", 1}, {"stars", 4}}},
        {"favorite_toggle", {{"songId", 1}}},
        {"played", {{"songId", 1}}},
        {"new_playlist", {{"name", "Made in the lock"}, {"kind", "normal"}}},
        {"set_composer_fallback", {{"enabled", false}}},
        {"radio_save",
         {{"station", {{"name", "Saved in the lock"}, {"url", "http://radio.example/live"}}}}},
    };
    for (const auto& [name, args] : writes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(f.err(name, args), db::kLibraryBusyText);
    }
    ASSERT_TRUE(other->exec("ROLLBACK"));
    auto db = f.app.state().lock_db();
    for (const char* sql : {"SELECT COUNT(*) FROM playlists WHERE name = 'Made in the lock'",
                            "SELECT COUNT(*) FROM settings WHERE key = 'composer_fallback'",
                            "SELECT COUNT(*) FROM radio_stations"}) {
        const auto n = db->query_int(sql);
        ASSERT_TRUE(n) << sql;
        EXPECT_EQ(*n, 0) << sql;
    }
}

// A NUL character ends a path at every system call: "evil.sh\0.png" would pass the .png check
// and create "evil.sh", and "music\0junk" would name the folder "music". Every command that
// takes a path refuses it before doing anything.
TEST(Dispatcher, PathArgumentsRefuseNul) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const auto music = f.dir / "music";
    std::filesystem::create_directories(music);
    const std::string nul_png = (f.dir / "evil.sh").string() + std::string(1, '\0') + ".png";
    const std::string nul_folder = music.string() + std::string(1, '\0') + "junk";
    const auto refused = [](const char* key, const char* command, const std::string& path) {
        return fmt::format(
            "invalid args `{}` for command `{}`: invalid value: string {}, expected a path "
            "without NUL characters",
            key, command, Json(path).dump());
    };
    struct Case {
        const char* command;
        Json args;
        const char* key;
        std::string path;
    } cases[] = {
        {"save_png", {{"path", nul_png}, {"data", {0x89, 'P', 'N', 'G'}}}, "path", nul_png},
        {"set_music_folder", {{"path", nul_folder}}, "path", nul_folder},
        {"add_library_folders", {{"paths", {music.string(), nul_folder}}}, "paths", nul_folder},
        {"remove_library_folder", {{"path", nul_folder}}, "path", nul_folder},
        {"reveal_folder", {{"path", nul_folder}}, "path", nul_folder},
        {"folder", {{"path", nul_folder}}, "path", nul_folder},
        {"folder_songs", {{"path", nul_folder}}, "path", nul_folder},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.err(c.command, c.args), refused(c.key, c.command, c.path)) << c.command;

    // Nothing was written and no folder was taken on.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "evil.sh"));
    EXPECT_EQ(f.ok("get_settings")["folders"], Json::array());
    EXPECT_FALSE(f.app.state().scanning.load());
    // A path without NUL still goes through.
    EXPECT_EQ(f.ok("set_music_folder", {{"path", music.string()}})["musicFolder"], music.string());
}

// Arguments nested without bound would overflow the stack of any code that walks them
// recursively: refused before the command runs, whatever its keys.
TEST(Dispatcher, DeepArgumentsAreRefused) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    // Built and moved without recursion: a copy of such a value would itself recurse.
    const auto nested = [](size_t depth) {
        Json outer = Json::array();
        Json* at = &outer;
        for (size_t i = 1; i < depth; ++i) at = &at->emplace_back(Json::array());
        return outer;
    };
    Json as_key = Json::object();
    as_key["path"] = nested(100'000);
    EXPECT_EQ(f.err("save_png", std::move(as_key)),
              "invalid args for command `save_png`: recursion limit exceeded");
    EXPECT_EQ(f.err("app_info", nested(100'000)),
              "invalid args for command `app_info`: recursion limit exceeded");
    // Up to the bound, arguments are read as usual.
    Json bounded = Json::object();
    bounded["path"] = nested(kMaxJsonDepth - 1);
    EXPECT_EQ(f.err("save_png", std::move(bounded)),
              "invalid args `path` for command `save_png`: invalid type: sequence, expected a "
              "string");
}

// A number too large for a double is a reading error of the arguments' text like any other:
// every command answers the invalid-args text for it, and the program goes on.
TEST(Dispatcher, NumberTooLargeForADoubleIsRefusedByEveryCommand) {
    AppFixture f;
    ASSERT_TRUE(f.setup());
    const auto names = f.app.commands().names();
    ASSERT_FALSE(names.empty());
    const std::pair<const char*, const char*> texts[] = {
        {R"({"x":1e400})", "number overflow parsing '1e400'"},
        {"[1e309]", "number overflow parsing '1e309'"},
        {R"({"songIds":[1,-2e308],"name":"x"})", "number overflow parsing '-2e308'"},
    };
    for (const auto& name : names) {
        for (const auto& [text, reason] : texts) {
            std::promise<CommandAnswer> done;
            ASSERT_TRUE(f.app.dispatch(name, parse_args_text(name, text), [&](CommandAnswer a) {
                done.set_value(std::move(a));
            })) << name;
            const auto a = done.get_future().get();
            EXPECT_FALSE(a.ok) << name << " " << text;
            EXPECT_EQ(a.value,
                      Json(fmt::format("invalid args `args` for command `{}`: {}", name, reason)))
                << text;
        }
    }
    EXPECT_TRUE(f.call("app_info").ok);
}

TEST(Dispatcher, IntegerArgumentsRejectFloatsAndOverflow) {
    struct Case {
        Json v;
        bool ok;
    } cases[] = {{Json(5), true},        {Json(-5), true},   {Json(5.0), false},
                 {Json(true), false},    {Json("5"), false}, {Json(UINT64_MAX), false},
                 {Json(INT64_MAX), true}};
    for (const auto& c : cases) EXPECT_EQ(json_to<int64_t>(c.v).ok(), c.ok) << c.v.dump();
}

// A registry of our own shows ordering, exception handling and the single answer.
struct OwnRegistry : ::testing::Test {
    testing::TempDir dir;
    testing::FakeShell shell;
    testing::RecordingSink sink;
    Runtime runtime{4, 2};
    std::unique_ptr<AppState> state;
    std::unique_ptr<CommandContext> ctx;
    CommandRegistry registry;

    void SetUp() override {
        auto conn = open_library_db((dir / "t.db").string());
        ASSERT_TRUE(conn);
        state = std::make_unique<AppState>(dir / "t.db", dir.path(), dir.path(), std::move(*conn));
        ctx = std::make_unique<CommandContext>(CommandContext{*state, sink, shell, runtime});
    }
    void TearDown() override { runtime.join(); }
};

// A body that reads a key its declaration does not list (or lists otherwise) answers with that
// fault instead of reading it: the declaration cannot drift from the reads unnoticed.
TEST_F(OwnRegistry, ReadsOutsideTheDeclarationAreRefused) {
    registry.add("probe", {{"id", ArgKind::integer}, {"name", ArgKind::text, true}},
                 [](const Args& a, CommandContext&) -> Result<Json> {
                     ZN_TRY(int64_t id, a.req<int64_t>("id"));
                     ZN_TRY(auto name, a.opt<std::string>("name"));
                     // Each of these reads lies outside the declaration.
                     if (id == 1)
                         if (auto r = a.req<std::string>("other"); !r) return r.error();
                     if (id == 2)
                         if (auto r = a.req<std::string>("name"); !r) return r.error();
                     if (id == 3)
                         if (auto r = a.req<std::string>("id"); !r) return r.error();
                     return Json(name.value_or("-"));
                 });
    const auto answer = [&](Json args) {
        std::promise<CommandAnswer> done;
        EXPECT_TRUE(dispatch_command(registry, *ctx, "probe", std::move(args),
                                     [&done](CommandAnswer a) { done.set_value(std::move(a)); }));
        return done.get_future().get();
    };
    const auto ok = answer({{"id", 0}, {"name", "n"}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, Json("n"));
    const std::string declared = "{id: integer, name?: text}";
    const std::pair<int, std::string> faults[] = {
        {1, "command `probe` reads the argument `other` (text), which its declared arguments " +
                declared + " do not list"},
        {2, "command `probe` reads the argument `name` (text), which its declared arguments " +
                declared + " do not list"},
        {3, "command `probe` reads the argument `id` (text), which its declared arguments " +
                declared + " do not list"},
    };
    for (const auto& [id, text] : faults) {
        const auto a = answer({{"id", id}, {"name", "n"}, {"other", "o"}});
        EXPECT_FALSE(a.ok) << id;
        EXPECT_EQ(a.value, Json(text));
    }
}

TEST_F(OwnRegistry, LaterCallMayAnswerFirst) {
    std::promise<void> release;
    auto released = release.get_future().share();
    registry.add("slow", {}, [released](const Args&, CommandContext&) -> Result<Json> {
        released.wait();
        return Json("slow");
    });
    registry.add("fast", {},
                 [](const Args&, CommandContext&) -> Result<Json> { return Json("fast"); });

    std::mutex m;
    std::vector<std::string> order;
    std::promise<void> both;
    auto record = [&](CommandAnswer a) {
        std::lock_guard lock(m);
        order.push_back(a.value.get<std::string>());
        if (order.size() == 2) both.set_value();
    };
    ASSERT_TRUE(dispatch_command(registry, *ctx, "slow", Json::object(), record));
    std::promise<void> fast_done;
    ASSERT_TRUE(dispatch_command(registry, *ctx, "fast", Json::object(), [&](CommandAnswer a) {
        record(std::move(a));
        fast_done.set_value();
    }));
    // The second call is answered while the first is still working.
    ASSERT_EQ(fast_done.get_future().wait_for(testing::kHangBound), std::future_status::ready);
    release.set_value();
    both.get_future().wait();
    runtime.join();  // the replies use this frame's locals
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

// Views refreshed after a library change wait for the shared connection behind a call the user
// waits on, though they asked first.
TEST_F(OwnRegistry, BackgroundCallsTakeTheLibraryAfterWaitingUserCalls) {
    std::mutex m;
    std::vector<std::string> order;
    const auto take_library = [&](const std::string& who) {
        with_db(*state, [&](db::Connection&) {
            std::lock_guard lock(m);
            order.push_back(who);
            return 0;
        });
        return Json(who);
    };
    for (const char* name : {"search", "refresh"})
        registry.add(name, {}, [&, name](const Args&, CommandContext&) -> Result<Json> {
            return take_library(name);
        });
    std::atomic<int> answered{0};
    const auto count = [&](CommandAnswer) { answered.fetch_add(1); };
    const auto until_waiting = [&](int n) {
        while (state->waiting_for_library() < n) std::this_thread::yield();
    };
    {
        // Another holder has the connection while the calls come: two refreshes, then the search.
        auto held = state->lock_db();
        ASSERT_TRUE(dispatch_command(registry, *ctx, "refresh", Json::object(), count, true));
        until_waiting(1);
        ASSERT_TRUE(dispatch_command(registry, *ctx, "refresh", Json::object(), count, true));
        until_waiting(2);
        ASSERT_TRUE(dispatch_command(registry, *ctx, "search", Json::object(), count));
        until_waiting(3);
    }
    runtime.join();
    EXPECT_EQ(answered.load(), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"search", "refresh", "refresh"}));
    EXPECT_EQ(state->waiting_for_library(), 0);
}

TEST_F(OwnRegistry, ExceptionBecomesOneErrorAnswer) {
    registry.add("boom", {}, [](const Args&, CommandContext&) -> Result<Json> {
        throw std::runtime_error("kaboom");
    });
    std::atomic<int> answers{0};
    std::promise<CommandAnswer> got;
    ASSERT_TRUE(dispatch_command(registry, *ctx, "boom", Json::object(), [&](CommandAnswer a) {
        if (answers.fetch_add(1) == 0) got.set_value(std::move(a));
    }));
    const auto a = got.get_future().get();
    runtime.join();
    EXPECT_EQ(answers.load(), 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json("command boom failed: kaboom"));
}

TEST_F(OwnRegistry, ArgumentTextThatIsNotJsonIsAnsweredWithoutRunningTheBody) {
    std::atomic<int> runs{0};
    registry.add("count", {}, [&runs](const Args&, CommandContext&) -> Result<Json> {
        ++runs;
        return Json(nullptr);
    });
    const std::pair<const char*, const char*> cases[] = {
        // A lone surrogate, as the page's JSON.stringify escapes it.
        {R"({"id":"\ud800"})",
         "invalid args `args` for command `count`: parse error at line 1, column 14: syntax error "
         "while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
         "U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
        {"{not json",
         "invalid args `args` for command `count`: parse error at line 1, column 3: syntax error "
         "while parsing object key - invalid literal; last read: '{no'; expected string literal"},
        {"",
         "invalid args `args` for command `count`: parse error at line 1, column 1: syntax error "
         "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto& [text, error] : cases) {
        std::promise<CommandAnswer> got;
        ASSERT_TRUE(dispatch_command(registry, *ctx, "count", parse_args_text("count", text),
                                     [&](CommandAnswer a) { got.set_value(std::move(a)); }));
        const auto a = got.get_future().get();
        EXPECT_FALSE(a.ok) << text;
        EXPECT_EQ(a.value, Json(error)) << text;
    }
    // A name that matches no command is still that, whatever its arguments.
    EXPECT_FALSE(dispatch_command(registry, *ctx, "missing", parse_args_text("missing", "{"),
                                  [](CommandAnswer) {}));
    ASSERT_TRUE(dispatch_command(registry, *ctx, "count",
                                 parse_args_text("count", R"({"a":"\u00e9"})"),
                                 [](CommandAnswer) {}));
    runtime.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(OwnRegistry, UnknownNameIsNotStarted) {
    bool called = false;
    EXPECT_FALSE(dispatch_command(registry, *ctx, "missing", Json::object(),
                                  [&](CommandAnswer) { called = true; }));
    runtime.join();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zunavo
