// Cover art: the content hash of embedded pictures, the cache files and folder covers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "core/siphash.h"
#include "scanner/artwork.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::TempDir;
using zunavo::testing::write_file;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SipHash, ReferenceVectorOfTheTwoFourVariant) {
    // The published test vector: key 00..0f, message 00..0e.
    std::string msg;
    for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash(msg, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4),
              0xa129ca6149be45e5ULL);
    EXPECT_EQ(siphash("", 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4),
              0x726fdb47dd0e0e31ULL);
}

TEST(ArtworkCacheName, HashOfLengthAndBytesWithTypeExtension) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    const std::string name = artwork_cache_name(data, "image/png");
    ASSERT_EQ(name.size(), 16u + 4u);
    EXPECT_EQ(name.substr(16), ".png");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);

    // The digits are SipHash-1-3 (keys 0) of the 8-byte little-endian length and the bytes.
    std::string message = {5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(siphash(message, 0, 0, 1, 3)));
    EXPECT_EQ(name.substr(0, 16), hex);

    const std::vector<std::pair<std::string, std::string>> ext = {
        {"image/png", "png"},  {"image/bmp", "bmp"},  {"image/gif", "gif"}, {"IMAGE/GIF", "gif"},
        {"image/jpeg", "jpg"}, {"image/tiff", "jpg"}, {"", "jpg"}};
    for (const auto& [mime, want] : ext)
        EXPECT_EQ(artwork_cache_name(data, mime).substr(17), want) << mime;
    EXPECT_NE(artwork_cache_name({1, 2, 3}, ""), artwork_cache_name({1, 2, 4}, ""));
    EXPECT_NE(artwork_cache_name({}, ""), artwork_cache_name({0}, ""));
}

TEST(ThumbnailName, EveryPartOfThePictureVersionAndTheSizeGivesAnotherName) {
    const PictureVersion base{
        .device = 64769, .inode = 1234, .bytes = 90'000, .mtime_ns = 1'700'000'000'123'456'789};
    const std::string name = thumbnail_name("/music/a/cover.jpg", base, 256);
    ASSERT_EQ(name.size(), 16u + 4u);
    EXPECT_EQ(name.substr(16), ".jpg");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(thumbnail_name("/music/a/cover.jpg", base, 256), name);

    struct Change {
        const char* what;
        std::string source;
        PictureVersion version;
        int size;
    };
    auto with = [&base](auto edit) {
        PictureVersion v = base;
        edit(v);
        return v;
    };
    const std::vector<Change> changes = {
        {"another file", "/music/b/cover.jpg", base, 256},
        {"another size", "/music/a/cover.jpg", base, 512},
        {"rewritten in place", "/music/a/cover.jpg", with([](auto& v) { v.mtime_ns += 1; }), 256},
        {"grown", "/music/a/cover.jpg", with([](auto& v) { v.bytes += 1; }), 256},
        {"replaced by rename", "/music/a/cover.jpg", with([](auto& v) { v.inode += 1; }), 256},
        {"another disk", "/music/a/cover.jpg", with([](auto& v) { v.device += 1; }), 256},
    };
    std::set<std::string> seen = {name};
    for (const auto& c : changes)
        EXPECT_TRUE(seen.insert(thumbnail_name(c.source, c.version, c.size)).second) << c.what;
}

TEST(ThumbnailName, ComesFromTheFileAsStatSeesIt) {
    TempDir dir;
    const fs::path file = dir.path() / "cover.jpg";
    write_file(file, "one");
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    const PictureVersion v = picture_version(first);
    EXPECT_EQ(v.bytes, 3u);
    EXPECT_EQ(v.inode, static_cast<uint64_t>(first.st_ino));
    EXPECT_EQ(v.mtime_ns, int64_t{first.st_mtim.tv_sec} * 1'000'000'000 + first.st_mtim.tv_nsec);

    // A cover written again under the same name, as an editor saves it, is another version.
    const fs::path next = dir.path() / "cover.new";
    write_file(next, "two!");
    fs::rename(next, file);
    struct stat second {};
    ASSERT_EQ(::stat(file.c_str(), &second), 0);
    EXPECT_NE(thumbnail_name(file.string(), picture_version(second), 256),
              thumbnail_name(file.string(), v, 256));
    EXPECT_EQ(thumbnail_dir(dir.path()), dir.path() / "thumbs");
}

TEST(FolderArtwork, ChoiceByNameAndSortOrder) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {{"Folder.jpg", "cover.jpg"}, "Folder.jpg"},  // upper case sorts first
        {{"AlbumArtSmall.jpg"}, "AlbumArtSmall.jpg"},
        {{"back.jpg"}, std::nullopt},
        {{".cover.jpg"}, std::nullopt},
        {{"albumart.png", "albumartsmall.png"}, "albumart.png"},
        {{"zz.webp", "front.WEBP"}, "front.WEBP"},
        {{"cover.txt", "cover.gif"}, std::nullopt},
        {{"AlbumArt_{X}_Large.jpeg", "other.png"}, "AlbumArt_{X}_Large.jpeg"},
    };
    for (const auto& c : cases) {
        TempDir t;
        for (const auto& f : c.files) write_file(t / f, "img");
        ArtworkContext ctx(t / "cache");
        auto got = find_folder_artwork(ctx, t.path().string());
        if (c.want)
            EXPECT_EQ(got, (t / *c.want).string()) << c.files[0];
        else
            EXPECT_EQ(got, std::nullopt) << c.files[0];
    }
}

// A cover is a picture file: a FIFO or a link to /dev/zero by a cover's name is passed over
// (the page could never load it), also when it would sort first.
TEST(FolderArtwork, OnlyRegularFilesAreCovers) {
    TempDir t;
    ASSERT_EQ(::mkfifo((t / "Cover.jpg").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", t / "Folder.png");
    std::filesystem::create_directory(t / "album.jpg");
    write_file(t / "front.jpg", "img");
    std::filesystem::create_symlink(t / "front.jpg", t / "albumart.jpg");
    ArtworkContext ctx(t / "cache");
    EXPECT_EQ(find_folder_artwork(ctx, t.path().string()), (t / "albumart.jpg").string());
}

TEST(FolderArtwork, ListedOncePerContextForEverySpellingOfTheFolder) {
    TempDir t;
    ArtworkContext ctx(t / "cache");
    EXPECT_EQ(find_folder_artwork(ctx, (t / "album").string()), std::nullopt);
    write_file(t / "album" / "cover.jpg", "img");
    // Cached: the new image is not seen in this context, also through another spelling.
    EXPECT_EQ(find_folder_artwork(ctx, (t / "album").string() + "//"), std::nullopt);
    ArtworkContext fresh(t / "cache");
    EXPECT_EQ(find_folder_artwork(fresh, (t / "album").string()), (t / "album/cover.jpg").string());
}

// Looks held open until released, counted.
struct HeldLooks {
    static inline std::atomic<int> looks{0};
    static inline std::promise<void> started;
    static inline std::shared_future<void> release;

    static std::optional<std::string> look(const std::string& folder) {
        ++looks;
        started.set_value();
        release.wait();
        return folder + "/cover.jpg";
    }
};

// Readers asking for a folder's cover while another looks for it wait for that answer: the
// folder is looked at once, and every one of them gets the cover.
TEST(FolderArtwork, AskedWhileLookedForIsLookedForOnce) {
    ArtworkContext ctx("/nonexistent/cache");
    std::promise<void> release;
    HeldLooks::release = release.get_future().share();
    auto started = HeldLooks::started.get_future();
    std::optional<std::string> first, second;
    std::jthread looker([&] { first = ctx.folder_cover("/music/album", HeldLooks::look); });
    started.wait();
    // The entry is in place before the look begins: this one finds it and waits.
    std::jthread waiter([&] { second = ctx.folder_cover("/music//album/", HeldLooks::look); });
    release.set_value();
    looker.join();
    waiter.join();
    EXPECT_EQ(HeldLooks::looks.load(), 1);
    EXPECT_EQ(first, std::optional<std::string>("/music/album/cover.jpg"));
    EXPECT_EQ(second, first);
}

TEST(SongArtwork, EmbeddedFrontCoverStoredOnceElseFolderCovers) {
    TempDir t;
    fs::create_directories(t / "cache");
    ArtworkContext ctx(t / "cache");
    const TagPicture back{false, "image/jpeg", {9, 9, 9}};
    const TagPicture front{true, "image/gif", {1, 2, 3}};

    const std::vector<TagPicture> pics = {back, front};
    auto first = song_artwork(&pics, (t / "a").string(), (t / "a").string(), ctx);
    ASSERT_TRUE(first);
    EXPECT_EQ(fs::path(*first).parent_path(), t / "cache");
    EXPECT_EQ(fs::path(*first).extension(), ".gif");
    EXPECT_EQ(read_all(*first), std::string("\x01\x02\x03", 3));

    // The same picture from another file reuses the file without writing it again.
    fs::last_write_time(*first, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(*first);
    const std::vector<TagPicture> same = {front};
    EXPECT_EQ(song_artwork(&same, "/x", "/x", ctx), first);
    EXPECT_EQ(fs::last_write_time(*first), stamp);

    // No front cover: the first picture. No temporary files are left behind.
    const std::vector<TagPicture> only_back = {back};
    auto b = song_artwork(&only_back, "/x", "/x", ctx);
    ASSERT_TRUE(b);
    EXPECT_EQ(fs::path(*b).extension(), ".jpg");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(t / "cache")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);

    // Unreadable file or empty picture: the song folder's cover, else the album folder's.
    write_file(t / "Album" / "cover.png", "img");
    fs::create_directories(t / "Album" / "Disc 2");
    const std::vector<TagPicture> empty = {{true, "image/png", {}}};
    EXPECT_EQ(song_artwork(&empty, (t / "Album/Disc 2").string(), (t / "Album").string(), ctx),
              (t / "Album/cover.png").string());
    EXPECT_EQ(song_artwork(nullptr, (t / "Album").string(), (t / "Album").string(), ctx),
              (t / "Album/cover.png").string());

    // A cache folder that cannot be written: the folder cover instead.
    ArtworkContext broken(t / "no" / "such" / "cache");
    EXPECT_EQ(song_artwork(&same, (t / "Album").string(), (t / "Album").string(), broken),
              (t / "Album/cover.png").string());
}

TEST(SongArtwork, ConcurrentReadersShareTheCacheAndLeavePicturesWhole) {
    TempDir t;
    fs::create_directories(t / "cache");
    ArtworkContext ctx(t / "cache");
    const std::vector<TagPicture> pics = {{true, "image/png", std::vector<uint8_t>(200000, 7)}};
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> got(8), folder(8);
    write_file(t / "album" / "folder.jpg", "img");
    const std::string album = (t / "album").string();
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            got[i] = song_artwork(&pics, "/x", "/x", ctx);
            folder[i] = song_artwork(nullptr, album, album, ctx);  // the shared folder cache
        });
    for (auto& th : threads) th.join();
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    for (const auto& f : folder) EXPECT_EQ(f, (t / "album" / "folder.jpg").string());
    EXPECT_EQ(read_all(*got[0]), std::string(200000, '\x07'));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(t / "cache")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace zunavo::scanner
