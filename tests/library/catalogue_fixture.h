#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "support/app_fixture.h"
#include "support/library_fixture.h"

namespace zunavo::testing {

// A set-up App whose library starts empty; rows are written with a LibraryBuilder and read
// back through the real dispatcher.
struct CatalogueTest : ::testing::Test {
    AppFixture f;

    void SetUp() override {
        ASSERT_TRUE(f.setup());
        auto db = f.app.state().lock_db();
        LibraryBuilder clear(*db);
    }

    // Runs `fill` with a builder while holding the db lock.
    template <typename F>
    void build(F&& fill) {
        auto db = f.app.state().lock_db();
        LibraryBuilder b(*db, /*empty=*/false);
        fill(b);
    }

    // The music folder "/music" with one album of Ada's named `album` in it: 2,100 songs, more
    // than the folder view keeps a folder's contents for; `song(i)` gives the i-th song's path
    // and title. The songs' ids, in order.
    std::vector<int64_t> build_large_music_album(const std::string& album,
                                                 const std::function<SongSpec(int)>& song) {
        std::vector<int64_t> ids;
        build([&](LibraryBuilder& b) {
            b.exec(
                "INSERT OR REPLACE INTO settings (key, value) VALUES ('library_folders', "
                "'[\"/music\"]')");
            const int64_t album_id = b.album({.name = album, .artist_id = b.artist("Ada")});
            for (int i = 0; i < 2100; ++i) {
                SongSpec spec = song(i);
                spec.album_id = album_id;
                ids.push_back(b.song(spec));
            }
        });
        return ids;
    }

    Json ok(const std::string& name, Json args = Json::object()) {
        return f.ok(name, std::move(args));
    }
    std::string err(const std::string& name, Json args = Json::object()) {
        return f.err(name, std::move(args));
    }

    static std::vector<int64_t> ids_of(const Json& songs) {
        std::vector<int64_t> out;
        for (const auto& s : songs) out.push_back(s.at("id").get<int64_t>());
        return out;
    }
    static std::vector<std::string> names_of(const Json& list, const char* key = "name") {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.at(key).get<std::string>());
        return out;
    }
    static std::vector<std::string> keys_of(const Json& obj) {
        std::vector<std::string> out;
        for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
        return out;
    }
};

}  // namespace zunavo::testing
