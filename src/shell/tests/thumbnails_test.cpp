/*
 * Tests thumbnails on real picture files: reading the size from a query, choosing the target path
 * and making the JPEG. The file tests write a picture into a temporary folder, open it and hand
 * the descriptor to make_thumbnail, which answers made, original or failed. Where the path
 * matters, thumbnail_target first derives it from the source path, the open file and the size.
 */
#include "shell/thumbnails.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <fstream>
#include <optional>

#include "platform/unique_fd.h"
#include "shell/tests/qt_app.h"
#include "support/temp_dir.h"

namespace zunavo::shell {
namespace {

namespace fs = std::filesystem;

platform::UniqueFd open_file(const fs::path& p) {
    return platform::UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

// A picture with a different colour in each half, so a scaled copy can be told apart from a
// plain one.
fs::path write_picture(const fs::path& p, int w, int h, const char* format, bool alpha = false) {
    // With alpha the left half stays fully transparent and the right half is opaque blue; without
    // it the left half is red.
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? QColor(0, 0, 0, 0) : QColor(200, 30, 30));
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) image.setPixelColor(x, y, QColor(30, 30, 200));
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(image.save(QString::fromStdString(p.string()), format)) << p;
    return p;
}

// An empty size means that the query must be turned down.
struct SizeCase {
    const char* query;
    std::optional<int> size;
};

class ThumbnailQuery : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailQuery, OnlyTheKnownSizesAlone) {
    EXPECT_EQ(requested_thumbnail_size(QString::fromUtf8(GetParam().query)), GetParam().size)
        << GetParam().query;
}

// Four sizes pass: 64, 192, 256 and 512. Others are not rounded to a neighbour, as 300 shows, and
// a repeated or additional parameter spoils the whole query even when the first one is good.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbnailQuery,
    ::testing::Values(SizeCase{"size=256", 256}, SizeCase{"size=512", 512}, SizeCase{"size=64", 64},
                      SizeCase{"size=192", 192}, SizeCase{"size=32", std::nullopt},
                      SizeCase{"size=0", std::nullopt}, SizeCase{"", std::nullopt},
                      SizeCase{"size=300", std::nullopt}, SizeCase{"size=-256", std::nullopt},
                      SizeCase{"size=256x", std::nullopt}, SizeCase{"size=", std::nullopt},
                      SizeCase{"width=256", std::nullopt},
                      SizeCase{"size=256&size=512", std::nullopt},
                      SizeCase{"size=256&x=1", std::nullopt}));

// GoogleTest builds a new fixture object for each test, so each gets its own dir_ and equal file
// names do not meet.
class Thumbnails : public ::testing::Test {
  protected:
    void SetUp() override { testing::qt_app(); }
    zunavo::testing::TempDir dir_;
};

TEST_F(Thumbnails, ScalesTheShorterSideDownToTheSizeAsAJpeg) {
    struct Case {
        const char* name;
        const char* format;
        int w, h, size;
        QSize want;
    };
    // The shorter side becomes the size and the other keeps the proportion: 1200x800 at 256 scales
    // by 256/800 = 0.32, which gives 384x256.
    const Case cases[] = {
        {"wide.jpg", "JPG", 1200, 800, 256, {384, 256}},
        {"tall.png", "PNG", 600, 900, 256, {256, 384}},
        {"square.jpg", "JPG", 1500, 1500, 512, {512, 512}},
    };
    for (const auto& c : cases) {
        const fs::path source = write_picture(dir_ / c.name, c.w, c.h, c.format);
        auto fd = open_file(source);
        // The test does not create the thumbs folder, so the calls under test have to.
        const auto target = thumbnail_target(dir_ / "thumbs", source.string(), fd.get(), c.size);
        ASSERT_TRUE(target) << c.name;
        EXPECT_EQ(target->parent_path(), dir_ / "thumbs");
        ASSERT_EQ(make_thumbnail(fd.get(), c.size, *target), Thumbnail::made) << c.name;
        QImage thumb(QString::fromStdString(target->string()), "JPG");
        ASSERT_FALSE(thumb.isNull()) << c.name;
        EXPECT_EQ(thumb.size(), c.want) << c.name;
        // Still the same picture: the left half red, the right half blue.
        EXPECT_GT(thumb.pixelColor(2, c.want.height() / 2).red(), 150) << c.name;
        // JPEG is lossy, so the colour is only bounded: 150 lies between the 200 painted in this
        // half and the 30 of the other. The point is near the edge, away from the blurred middle.
        EXPECT_GT(thumb.pixelColor(c.want.width() - 3, c.want.height() / 2).blue(), 150) << c.name;
        // The source file's offset was left alone: it can still be served as it is.
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << c.name;
    }
}

TEST_F(Thumbnails, TransparentPartsGetTheTilesDarkBacking) {
    const fs::path source = write_picture(dir_ / "clear.png", 600, 600, "PNG", /*alpha=*/true);
    auto fd = open_file(source);
    const fs::path target = dir_ / "t.jpg";
    ASSERT_EQ(make_thumbnail(fd.get(), 256, target), Thumbnail::made);
    const QColor left = QImage(QString::fromStdString(target.string())).pixelColor(10, 128);
    // Within 8 of 0x2a, which is 42, means 34 to 50. Transparent black saved without a backing
    // would give about 0 and fail.
    EXPECT_NEAR(left.red(), 0x2a, 8);
    EXPECT_NEAR(left.green(), 0x21, 8);
    EXPECT_NEAR(left.blue(), 0x1b, 8);
}

TEST_F(Thumbnails, SmallOrBrokenPicturesAreLeftToThePage) {
    const fs::path small = write_picture(dir_ / "small.jpg", 200, 300, "JPG");
    const fs::path broken = dir_ / "broken.jpg";
    // The first three bytes are those of a real JPEG, so a look at the start alone would accept
    // this file. The temporary stream closes at the end of the statement, which puts the bytes in
    // the file before it is opened.
    std::ofstream(broken) << "\xff\xd8\xff not really a JPEG";
    const fs::path empty = dir_ / "empty.png";
    // The braces matter: with parentheses this would declare a new variable named empty and create
    // no file.
    std::ofstream{empty};
    const fs::path truncated = dir_ / "truncated.jpg";
    {
        write_picture(dir_ / "whole.jpg", 900, 900, "JPG");
        fs::copy_file(dir_ / "whole.jpg", truncated);
        fs::resize_file(truncated, 200);
    }
    struct Case {
        fs::path source;
        Thumbnail want;
    };
    // The small picture is 200 wide, below the 256 asked for, so it is not enlarged. None of the
    // four may leave a file at the target.
    const Case cases[] = {{small, Thumbnail::original},
                          {broken, Thumbnail::failed},
                          {empty, Thumbnail::failed},
                          {truncated, Thumbnail::failed}};
    for (const auto& c : cases) {
        auto fd = open_file(c.source);
        const fs::path target = dir_ / "thumbs" / (c.source.filename().string() + ".thumb");
        EXPECT_EQ(make_thumbnail(fd.get(), 256, target), c.want) << c.source;
        EXPECT_FALSE(fs::exists(target)) << c.source;
    }
}

TEST_F(Thumbnails, TheTargetNameFollowsTheSourcesVersion) {
    const fs::path source = write_picture(dir_ / "cover.jpg", 800, 800, "JPG");
    const fs::path thumbs = dir_ / "thumbs";
    auto fd = open_file(source);
    const auto first = thumbnail_target(thumbs, source.string(), fd.get(), 256);
    ASSERT_TRUE(first);
    ASSERT_EQ(make_thumbnail(fd.get(), 256, *first), Thumbnail::made);
    // Looked up again for the same file: the thumbnail made before.
    auto again = open_file(source);
    // A second descriptor for the unchanged file leads to the same path, while another size leads
    // to a different one.
    EXPECT_EQ(thumbnail_target(thumbs, source.string(), again.get(), 256), first);
    EXPECT_NE(thumbnail_target(thumbs, source.string(), again.get(), 512), first);

    // The cover saved again by an editor (a new file renamed over it): another thumbnail.
    write_picture(dir_ / "cover.new.jpg", 640, 640, "JPG");
    // The path now names another file, but fd and again still refer to the old one, so the source
    // has to be opened anew.
    fs::rename(dir_ / "cover.new.jpg", source);
    auto changed = open_file(source);
    const auto second = thumbnail_target(thumbs, source.string(), changed.get(), 256);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // Choosing a target makes no picture: the new path stays empty until make_thumbnail writes it.
    EXPECT_FALSE(fs::exists(*second));
}

}  // namespace
}  // namespace zunavo::shell
