#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zunavo::shell {
namespace {

struct ResolveCase {
    const char* url_path;               // as it arrives, still percent-encoded
    std::optional<std::string> served;  // the file path served, or nothing (not found)
};

class AssetScopeResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(AssetScopeResolve, ServesOnlyPathsInsideGrantedFolders) {
    AssetScope scope;
    scope.grant("/music", GrantedFiles::songs_and_pictures);
    scope.grant("/data/com.orvik.zunavo/artwork/", GrantedFiles::every_file);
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
    scope.grant("/", GrantedFiles::every_file);
    EXPECT_EQ(scope.resolve("/srv/x.mp3")->string(), "/srv/x.mp3");
    EXPECT_FALSE(scope.resolve("/srv/../x.mp3").has_value());
}

TEST(AssetScope, AGrantedFileAdmitsThatPathAloneNotItsFolder) {
    AssetScope scope;
    scope.grant_file("/home/u/Pictures/cover.png");
    EXPECT_EQ(scope.resolve("/home/u/Pictures/cover.png")->string(), "/home/u/Pictures/cover.png");
    for (const char* refused : {"/home/u/Pictures", "/home/u/Pictures/",
                                "/home/u/Pictures/other.png", "/home/u/Pictures/cover.png/x",
                                "/home/u/Pictures/cover.png2", "/home/u/Pictures/sub/cover.png"})
        EXPECT_FALSE(scope.resolve(refused).has_value()) << refused;
}

TEST(AssetScope, AMusicFolderServesTheSongsTheScannerTakesAndPicturesAlone) {
    AssetScope scope;
    scope.grant("/music", GrantedFiles::songs_and_pictures);
    scope.grant("/data/artwork", GrantedFiles::every_file);
    scope.grant_file("/home/u/notes.txt");
    struct Case {
        const char* path;
        bool served;
    };
    const Case cases[] = {
        // Every audio extension the scanner takes, in any letter case, and the pictures a
        // folder's cover may be.
        {"/music/a.mp3", true},
        {"/music/b.M4A", true},
        {"/music/c.aac", true},
        {"/music/d.wav", true},
        {"/music/e.ogg", true},
        {"/music/f.aif", true},
        {"/music/Album/g.FLAC", true},
        {"/music/h.aiff", true},
        {"/music/Album/cover.jpg", true},
        {"/music/Folder.JPEG", true},
        {"/music/art.png", true},
        {"/music/front.webp", true},
        // Anything else of the music folder, however it is named.
        {"/music/notes.txt", false},
        {"/music/.ssh/id_ed25519", false},
        {"/music/id_rsa", false},
        {"/music/Album/booklet.pdf", false},
        {"/music/song.mp3.txt", false},
        {"/music/mp3", false},
        {"/music/.mp3", false},
        {"/music/.hidden.flac", false},
        {"/music/.png", false},
        {"/music/a.caf", false},
        {"/music/cover.gif", false},
        {"/music", false},
        // The program's own folder and a file the user picked serve whatever they hold.
        {"/data/artwork/0123456789abcdef.gif", true},
        {"/data/artwork/notes.txt", true},
        {"/home/u/notes.txt", true},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.resolve(c.path).has_value(), c.served) << c.path;
}

// Percent-encodes everything but unreserved characters and '/'.
std::string url_path(const std::filesystem::path& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Granted folders on disk with links that stay inside them and links that lead out:
//   music/                 granted        (a.mp3, "sub dir/b\u00e9.mp3")
//   linked-music -> real-music  granted as the link (x.mp3 inside the real folder)
//   secret/                not granted    (passwd, cover.png, library.db)
class AssetScopeOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* d : {"music/sub dir", "music/folder", "real-music", "secret"})
            fs::create_directories(dir / d);
        write("music/a.mp3", "song a");
        write("music/sub dir/b\xC3\xA9.mp3", "song b");
        write("real-music/x.mp3", "song x");
        write("secret/passwd", "root:x:0:0");
        write("secret/cover.png", "private picture");
        write("secret/library.db", "catalogue");
        fs::create_directory_symlink(dir / "real-music", dir / "linked-music");
        fs::create_symlink(dir / "music/a.mp3", dir / "music/again.mp3");
        fs::create_symlink("sub dir/b\xC3\xA9.mp3", dir / "music/relative.mp3");
        fs::create_symlink(dir / "secret/passwd", dir / "music/evil.mp3");
        fs::create_symlink("../secret/passwd", dir / "music/up.mp3");
        fs::create_directory_symlink(dir / "secret", dir / "music/outdir");
        fs::create_symlink(dir / "secret/library.db", dir / "music/db.png");
        fs::create_symlink(dir / "secret/cover.png", dir / "music/sub dir/cover.png");
        fs::create_symlink(dir / "nowhere", dir / "music/dangling.mp3");
        ASSERT_EQ(::mkfifo((dir / "music/pipe.mp3").c_str(), 0600), 0);
        scope.grant(dir / "music", GrantedFiles::songs_and_pictures);
        scope.grant(dir / "linked-music", GrantedFiles::songs_and_pictures);
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    zunavo::testing::TempDir dir;
    AssetScope scope;
};

TEST_F(AssetScopeOnDisk, ServesRegularFilesWhoseRealPlaceIsGranted) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // what is read, or nothing (refused)
    };
    const Case cases[] = {
        {"music/a.mp3", "song a"},
        {"music/sub dir/b\xC3\xA9.mp3", "song b"},
        // Links that stay inside the grants, and a granted folder that is itself a link.
        {"music/again.mp3", "song a"},
        {"music/relative.mp3", "song b"},
        {"linked-music/x.mp3", "song x"},
        {"real-music/x.mp3", "song x"},
        // Links that lead out of every grant, by absolute or relative target or through a
        // linked folder, whatever the name claims to be.
        {"music/evil.mp3", std::nullopt},
        {"music/up.mp3", std::nullopt},
        {"music/outdir/passwd", std::nullopt},
        {"music/db.png", std::nullopt},
        {"music/sub dir/cover.png", std::nullopt},
        // Not regular files: a folder, a FIFO (refused without waiting for a writer), a link
        // to nothing, a file that does not exist; and a folder that is not granted.
        {"music/folder", std::nullopt},
        {"music/pipe.mp3", std::nullopt},
        {"music/dangling.mp3", std::nullopt},
        {"music/missing.mp3", std::nullopt},
        {"secret/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        auto file = scope.open(url_path(dir / c.name));
        if (!c.content) {
            EXPECT_FALSE(file.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(file.has_value()) << c.name;
        EXPECT_EQ(file->path, dir / c.name);
        EXPECT_EQ(read_all(file->fd.get()), *c.content) << c.name;
    }
}

TEST_F(AssetScopeOnDisk, ALinkByASongsOrPicturesNameServesOnlyASongOrPictureOfAMusicFolder) {
    namespace fs = std::filesystem;
    write("music/notes.txt", "private notes");
    write("music/cover.jpg", "a picture");
    fs::create_directories(dir / "artwork");
    write("artwork/0123456789abcdef", "a cut cover");
    scope.grant(dir / "artwork", GrantedFiles::every_file);
    fs::create_symlink(dir / "music/notes.txt", dir / "music/notes.mp3");
    fs::create_symlink("notes.txt", dir / "music/front.png");
    fs::create_symlink(dir / "music/cover.jpg", dir / "music/sub dir/folder.jpg");
    fs::create_symlink(dir / "artwork/0123456789abcdef", dir / "music/album.jpg");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"music/notes.txt", std::nullopt},  {"music/notes.mp3", std::nullopt},
        {"music/front.png", std::nullopt},  {"music/sub dir/folder.jpg", "a picture"},
        {"music/album.jpg", "a cut cover"},
    };
    for (const auto& [name, content] : cases) {
        auto file = scope.open(url_path(dir / name));
        ASSERT_EQ(file.has_value(), content.has_value()) << name;
        if (file) {
            EXPECT_EQ(read_all(file->fd.get()), *content) << name;
        }
    }
}

TEST_F(AssetScopeOnDisk, AGrantedLinkKeepsTheFolderItLedToWhenGranted) {
    // Re-pointed after the grant, the link does not carry the grant to its new target.
    std::filesystem::remove(dir / "linked-music");
    std::filesystem::create_directory_symlink(dir / "secret", dir / "linked-music");
    EXPECT_FALSE(scope.open(url_path(dir / "linked-music/passwd")).has_value());
    EXPECT_TRUE(scope.open(url_path(dir / "real-music/x.mp3")).has_value());
}

TEST_F(AssetScopeOnDisk, AGrantedFileIsServedAloneAndOnlyWhileItIsThatFile) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "pictures");
    write("pictures/cover.png", "chosen picture");
    write("pictures/other.png", "another picture");
    scope.grant_file(dir / "pictures/cover.png");

    auto picked = scope.open(url_path(dir / "pictures/cover.png"));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(read_all(picked->fd.get()), "chosen picture");
    for (const char* name : {"pictures/other.png", "pictures", "secret/cover.png"})
        EXPECT_FALSE(scope.open(url_path(dir / name)).has_value()) << name;

    // The chosen name swapped for a link to another file does not carry the grant there.
    fs::remove(dir / "pictures/cover.png");
    fs::create_symlink(dir / "secret/passwd", dir / "pictures/cover.png");
    EXPECT_FALSE(scope.open(url_path(dir / "pictures/cover.png")).has_value());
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
