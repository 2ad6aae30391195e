#pragma once

#include <gtest/gtest.h>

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
