// A generated library of every format and layout scanned end to end and checked against the
// generator's manifest of what each file holds.
#include <gtest/gtest.h>

#include <fstream>

#include "../../bench/scan/library_generator.h"
#include "scanner/scan_job.h"
#include "scanner_fixtures.h"

namespace zunavo {
namespace {

using testing::ScanApp;
namespace fs = std::filesystem;

TEST(GeneratedLibrary, ScanMatchesTheManifest) {
    ScanApp app;
    const fs::path music = app.dir / "lib" / "music";
    auto lib = bench::generate_library(music, 640);
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_EQ(lib->audio_files, 640u);
    ASSERT_GT(lib->broken_files, 0u);
    ASSERT_GT(lib->untagged_files, 0u);
    ASSERT_GT(lib->embedded_covers, 0u);
    ASSERT_TRUE(fs::is_symlink(music / "Compilations" / "loop"));

    app.set_folders({music.string()});
    auto counts = scan_library(app.state(), app.events);
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(counts->added, lib->audio_files);  // broken files are imported from defaults
    EXPECT_EQ(counts->total, lib->audio_files);

    auto conn = open_library_db(app.state().db_path.string());
    ASSERT_TRUE(conn);
    auto st = conn->prepare(
        "SELECT s.title, s.artist, a.name, s.track_number, s.disc_number, s.year, "
        "s.artwork_path, s.duration FROM songs s JOIN albums a ON a.id = s.album_id "
        "WHERE s.path = ?1");
    ASSERT_TRUE(st);
    std::ifstream manifest(app.dir / "lib" / "manifest.jsonl");
    std::string line;
    size_t checked = 0;
    while (std::getline(manifest, line)) {
        const Json e = Json::parse(line);
        if (e.contains("summary")) {
            EXPECT_EQ(e["summary"]["audioFiles"], lib->audio_files);
            continue;
        }
        SCOPED_TRACE(e.dump());
        ASSERT_TRUE(st->reset());
        ASSERT_TRUE(st->bind(1, e["path"].get<std::string>()));
        auto row = st->step();
        ASSERT_TRUE(row && *row);
        if (e["broken"] == true) {
            ++checked;
            continue;
        }
        EXPECT_EQ(st->get_text(0), e["title"].get<std::string>());
        EXPECT_EQ(st->get_int(3), e["track"].get<int64_t>());
        EXPECT_NEAR(st->get_double(7), 1.0, 0.15);
        if (e["tagged"] == true) {
            EXPECT_EQ(st->get_text(1), e["artist"].get<std::string>());
            EXPECT_EQ(st->get_text(2), e["album"].get<std::string>());
            EXPECT_EQ(st->get_opt_int(4).value_or(0), e["disc"].get<int64_t>());
            EXPECT_EQ(st->get_opt_int(5), e["year"].get<int64_t>());
            const auto art = st->get_opt_text(6);
            if (e["cover"] == "embedded") {
                ASSERT_TRUE(art);
                EXPECT_EQ(fs::path(*art).parent_path(), app.state().artwork_dir);
            } else if (e["cover"] == "folder") {
                ASSERT_TRUE(art);
                EXPECT_EQ(fs::path(*art).filename(), "cover.png");
            } else {
                EXPECT_FALSE(art);
            }
        } else {
            EXPECT_EQ(st->get_text(1), "Unknown Artist");
        }
        ++checked;
    }
    EXPECT_EQ(checked, lib->audio_files);
    EXPECT_EQ(*conn->query_int("SELECT COUNT(*) FROM songs WHERE path LIKE '%/loop/%'"), 0);
    // Compilations: one album per compilation, shown as by various artists.
    EXPECT_EQ(*conn->query_int("SELECT COUNT(*) FROM albums WHERE name LIKE 'Compilation %' AND "
                               "display_artist <> 'Various Artists'"),
              0);
    // One cache file per distinct embedded picture.
    size_t cached = 0;
    for (const auto& f : fs::directory_iterator(app.state().artwork_dir))
        cached += f.is_regular_file();
    EXPECT_EQ(cached, 1u);

    auto again = scan_library(app.state(), app.events);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->added + again->updated + again->missing + again->removed, 0u);
}

}  // namespace
}  // namespace zunavo
