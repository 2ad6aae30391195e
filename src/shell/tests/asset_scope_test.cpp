#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zunavo::shell {
namespace {

struct ResolveCase {
    const char* url_path;               // as it arrives, still percent-encoded
    std::optional<std::string> served;  // the file path served, or nothing (not found)
};

class AssetScopeResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(AssetScopeResolve, ServesOnlyPathsInsideGrantedFolders) {
    AssetScope scope;
    scope.grant("/music");
    scope.grant("/data/com.orvik.zunavo/artwork/");
    const auto& c = GetParam();
    auto got = scope.resolve(c.url_path);
    if (c.served) {
        ASSERT_TRUE(got.has_value()) << c.url_path;
        EXPECT_EQ(got->string(), *c.served);
    } else {
        EXPECT_FALSE(got.has_value()) << c.url_path << " gave " << got->string();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssetScopeResolve,
    ::testing::Values(
        ResolveCase{"/music/a.mp3", "/music/a.mp3"},
        ResolveCase{"/music/sub%20dir/b%C3%A9.flac", "/music/sub dir/b\xC3\xA9.flac"},
        ResolveCase{"/data/com.orvik.zunavo/artwork/c.jpg", "/data/com.orvik.zunavo/artwork/c.jpg"},
        // Decoded once only: an encoded percent stays a literal name.
        ResolveCase{"/music/%252e%252e/x.mp3", "/music/%2e%2e/x.mp3"},
        ResolveCase{"//music//a.mp3", "/music/a.mp3"},
        // A sibling whose name starts like a granted folder is outside it.
        ResolveCase{"/music2/x.mp3", std::nullopt}, ResolveCase{"/musi", std::nullopt},
        ResolveCase{"/etc/passwd", std::nullopt},
        ResolveCase{"/data/com.orvik.zunavo/library.db", std::nullopt},
        // Dot components, literal or encoded, and slashes hidden in an escape.
        ResolveCase{"/music/../etc/passwd", std::nullopt},
        ResolveCase{"/music/%2E%2E/etc/passwd", std::nullopt},
        ResolveCase{"/music/%2e%2e", std::nullopt},
        ResolveCase{"/music%2F..%2Fetc%2Fpasswd", std::nullopt},
        ResolveCase{"/music/./a.mp3", std::nullopt}, ResolveCase{"/music/sub/..", std::nullopt},
        // NUL, relative paths and malformed escapes.
        ResolveCase{"/music/a%00.mp3", std::nullopt}, ResolveCase{"music/a.mp3", std::nullopt},
        ResolveCase{"", std::nullopt}, ResolveCase{"/music/a%zz.mp3", std::nullopt},
        ResolveCase{"/music/a%2", std::nullopt}, ResolveCase{"/music/a%", std::nullopt}));

TEST(AssetScope, NothingIsServedBeforeAGrant) {
    AssetScope scope;
    EXPECT_FALSE(scope.resolve("/music/a.mp3").has_value());
    EXPECT_FALSE(scope.resolve("/").has_value());
}

TEST(AssetScope, GrantingTheRootFolderAdmitsAnyCleanAbsolutePath) {
    AssetScope scope;
    scope.grant("/");
    EXPECT_EQ(scope.resolve("/srv/x.mp3")->string(), "/srv/x.mp3");
    EXPECT_FALSE(scope.resolve("/srv/../x.mp3").has_value());
}

TEST(PathWithin, ComparesWholeComponents) {
    struct Case {
        const char* root;
        const char* path;
        bool within;
    };
    const Case cases[] = {
        {"/music", "/music", true},
        {"/music", "/music/a/b.mp3", true},
        {"/music/", "/music/a.mp3", true},
        {"/music", "/music2/a.mp3", false},
        {"/music/rock", "/music/a.mp3", false},
        {"/music/rock", "/music", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_within(c.root, c.path), c.within) << c.root << " " << c.path;
}

TEST(PercentDecode, DecodesEachEscapeOnce) {
    EXPECT_EQ(percent_decode("a%20b%2Fc%25"), "a b/c%");
    EXPECT_EQ(percent_decode("%e2%80%94"), "\xE2\x80\x94");
    EXPECT_EQ(percent_decode("plain"), "plain");
    EXPECT_FALSE(percent_decode("%g0").has_value());
    EXPECT_FALSE(percent_decode("%0").has_value());
}

}  // namespace
}  // namespace zunavo::shell
