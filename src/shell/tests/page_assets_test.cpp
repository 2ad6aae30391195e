/*
 * Loads the page files built into the program and checks lookup by path, the refusal of damaged
 * entries and the MIME type chosen for a path. The first test follows the data from
 * embedded_page_files through load to find, then reads the decoded index page for the scripts it
 * names. The damage test changes copies of one entry, so the embedded table stays as it was.
 */
#include "shell/page_assets.h"

#include <gtest/gtest.h>

#include <vector>

#include "shell/url_schemes.h"

namespace zunavo::shell {
namespace {

TEST(PageAssets, TheEmbeddedPageDecodesAndLoadsTheChannelBeforeTheEntry) {
    auto assets = PageAssets::load(embedded_page_files());
    ASSERT_TRUE(assets.ok()) << assets.error().text();
    const QByteArray* index = assets->find(QStringLiteral("/index.html"));
    ASSERT_NE(index, nullptr);
    ASSERT_NE(assets->find(QStringLiteral("/cassette.svg")), nullptr);
    EXPECT_TRUE(index->contains(R"(<div id="root"></div>)"));
    const auto channel = index->indexOf("/qwebchannel.js");
    const auto entry = index->indexOf(R"(type="module")");
    // indexOf gives -1 for a text that is absent. Without this check a missing channel script
    // would count as coming before the entry.
    ASSERT_GE(channel, 0);
    ASSERT_GE(entry, 0);
    EXPECT_LT(channel, entry);
    // Every script the index page names is in the table, byte for byte findable by path.
    qsizetype from = 0;
    int scripts = 0;
    while ((from = index->indexOf("src=\"/assets/", from)) >= 0) {
        // Skips the five characters of src=" and keeps the leading slash, which find needs: a
        // match at 20 gives a path that starts at 25.
        const qsizetype start = from + 5;
        const qsizetype end = index->indexOf('"', start);
        const QString path = QString::fromUtf8(index->mid(start, end - start));
        EXPECT_NE(assets->find(path), nullptr) << path.toStdString();
        ++scripts;
        from = end;
    }
    // Keeps the loop from passing without having checked a single script.
    EXPECT_GE(scripts, 1);
    EXPECT_EQ(assets->find(QStringLiteral("/index.htm")), nullptr);
    EXPECT_EQ(assets->find(QStringLiteral("index.html")), nullptr);
}

TEST(PageAssets, ADamagedFileFailsTheLoad) {
    std::vector<EmbeddedFile> files(embedded_page_files().begin(), embedded_page_files().end());
    ASSERT_FALSE(files.empty());
    // Same compressed length, wrong bytes; then a right stream claiming the wrong size.
    const std::vector<unsigned char> garbage(files[0].size, 0xff);
    EmbeddedFile broken = files[0];
    broken.data = garbage.data();
    EXPECT_FALSE(PageAssets::load(std::span(&broken, 1)).ok());
    EmbeddedFile wrong_size = files[0];
    wrong_size.original_size += 1;
    EXPECT_FALSE(PageAssets::load(std::span(&wrong_size, 1)).ok());
}

TEST(PageMimeType, ByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The .CSS row shows that the case of the extension is ignored.
    const Case cases[] = {
        {"/index.html", "text/html;charset=utf-8"},
        {"/assets/index-x.js", "text/javascript;charset=utf-8"},
        {"/assets/index-x.CSS", "text/css;charset=utf-8"},
        {"/cassette.svg", "image/svg+xml"},
        {"/fonts/a.woff2", "font/woff2"},
        {"/unknown.bin", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_mime_type(QString::fromLatin1(c.path)), c.type);
}

}  // namespace
}  // namespace zunavo::shell
