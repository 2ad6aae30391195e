/*
 * Sets up the files, databases and app that scanner tests work on, and reads results back in forms
 * that are easy to compare. The file helpers create parent folders themselves, so a test can name
 * a deep path straight away; image and tag work goes through the ffmpeg and ffprobe programs,
 * which must be on the path. A test usually writes files under the app's music folder, saves that
 * folder in the library list, runs a scan, then queries the catalogue through the locked
 * connection or looks through the recorded events. Problems surface as test failures inside the
 * helpers.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/schema.h"
#include "core/settings.h"
#include "library/library_folders.h"
#include "support/app_fixture.h"
#include "support/make_audio.h"
#include "support/media_probe.h"

namespace zunavo::testing {

namespace fs = std::filesystem;

// A tiny PNG image of one colour.
inline void make_png(const fs::path& out, const std::string& colour = "red") {
    fs::create_directories(out.parent_path());
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i color=" + colour +
                            ":s=8x8 -frames:v 1 " + shell_quote(out.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Re-muxes `audio` with `image` as its embedded cover (front cover unless told otherwise).
inline void embed_cover(const fs::path& audio, const fs::path& image, const fs::path& out,
                        const std::string& comment = "Cover (front)") {
    fs::create_directories(out.parent_path());
    const std::string cmd = "ffmpeg -nostdin -v error -y -i " + shell_quote(audio.string()) +
                            " -i " + shell_quote(image.string()) +
                            " -map 0:a -map 1:v -c copy -disposition:v attached_pic"
                            " -metadata:s:v comment=" +
                            shell_quote(comment) + " " + shell_quote(out.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The tags ffprobe reads from a file's container, by FFmpeg's names ("title", "track", ...).
inline std::map<std::string, std::string> ffprobe_tags(const fs::path& file) {
    std::map<std::string, std::string> tags;
    const auto out = command_output("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                    shell_quote(file.string()));
    EXPECT_TRUE(out) << file;
    size_t at = 0;
    while (out && at < out->size()) {
        // A last line without a newline ends at the text's size, which puts the next start past it
        // and stops the loop.
        const size_t end = std::min(out->find('\n', at), out->size());
        const std::string line = out->substr(at, end - at);
        const size_t eq = line.find('=');
        // Splitting at the first equals sign keeps later ones in the value: "TAG:title=One" has it
        // at 9, so the name is the 5 characters from 4. A repeated name keeps its first value.
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos)
            tags.emplace(line.substr(4, eq - 4), line.substr(eq + 1));
        at = end + 1;
    }
    return tags;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // Replaces existing content; the temporary stream closes at the end of this statement, so the
    // bytes are written out before a scan looks.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A catalogue database at the current schema in its own folder.
inline db::Connection open_test_db(const fs::path& file) {
    auto conn = open_library_db(file.string());
    EXPECT_TRUE(conn) << conn.error().text();
    auto st = migrate_schema(*conn);
    EXPECT_TRUE(st) << st.error().text();
    return std::move(conn).value();
}

inline int64_t count(db::Connection& c, const std::string& sql) {
    auto v = c.query_int(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    // A failed query gives -1, which no row count can equal.
    return v ? *v : -1;
}

inline std::string text(db::Connection& c, const std::string& sql) {
    auto v = c.query_value(sql);
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    if (!v) return "<error>";
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    if (std::holds_alternative<std::nullptr_t>(*v)) return "<null>";
    if (auto* i = std::get_if<int64_t>(&*v)) return std::to_string(*i);
    return "<other>";
}

// A set-up app whose music-folder list is `folders`.
struct ScanApp : AppFixture {
    // The base class is built first, so its temporary folder exists by now.
    fs::path music = dir.path() / "music";

    ScanApp() {
        fs::create_directories(music);
        auto st = setup();
        EXPECT_TRUE(st) << st.error().text();
    }

    AppState& state() { return app.state(); }

    void set_folders(const std::vector<std::string>& folders) {
        auto db = state().lock_db();
        ASSERT_TRUE(save_library_folders(*db, folders));
    }
    template <typename F>
    auto with_db(F f) {
        // The lock is held until the callback's result has been made.
        auto db = state().lock_db();
        return f(*db);
    }

    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : events.snapshot()) out.push_back(e.name);
        return out;
    }
    // Until `name` has been sent `n` times; false when the bound passed first.
    bool wait_event(const std::string& name, size_t n = 1) { return events.wait_for(name, n); }
    Json last_payload(const std::string& name) {
        Json out;
        // Later events overwrite earlier ones; with no match the result stays a default Json.
        for (const auto& e : events.snapshot())
            if (e.name == name) out = e.payload;
        return out;
    }
};

}  // namespace zunavo::testing
