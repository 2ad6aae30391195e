#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/app.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace zunavo::testing {

// Dispatches a command to `app` and waits for its answer; an unknown name answers the shell's
// text.
inline CommandAnswer call_command(App& app, const std::string& name, Json args = Json::object()) {
    std::promise<CommandAnswer> done;
    auto fut = done.get_future();
    if (!app.dispatch(name, std::move(args),
                      [&done](CommandAnswer a) { done.set_value(std::move(a)); }))
        return {false, Json(command_not_found_text(name))};
    return fut.get();
}

// The data, local and cache folders of an App kept under `dir`.
inline DataPaths data_paths_in(const TempDir& dir) {
    return {dir.path() / "data", dir.path() / "local", dir.path() / "cache"};
}

// Dispatches a command that must succeed: its answer (a failure is reported, and its text
// answered).
inline Json command_ok(App& app, const std::string& name, Json args = Json::object()) {
    auto a = call_command(app, name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.json();
}

// A set-up App over fresh data folders, with a recording shell and event sink. The App goes
// first, stopping and joining its background jobs while the shell and the sink still exist.
struct AppFixture {
    TempDir dir;
    FakeShell shell;
    RecordingSink events;
    App app{events, shell};

    // Until no scan, loudness run or watcher batch runs.
    void wait_idle() { EXPECT_TRUE(app.wait_idle(kHangBound)) << "background jobs still run"; }

    DataPaths paths() const { return data_paths_in(dir); }
    Status setup() { return app.setup(paths()); }

    // Dispatches a command and waits for its answer; an unknown name answers the shell's text.
    CommandAnswer call(const std::string& name, Json args = Json::object()) {
        return call_command(app, name, std::move(args));
    }

    // A command that must succeed: its answer (a failure is reported, and its text answered).
    Json ok(const std::string& name, Json args = Json::object()) {
        return command_ok(app, name, std::move(args));
    }
    // A command that must fail: its error text.
    std::string err(const std::string& name, Json args = Json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
        return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    }
};

}  // namespace zunavo::testing
