// A generated library of every format and layout scanned end to end and checked against the
// generator's manifest of what each file holds; and the same catalogue whether files are read
// ahead on every core or one at a time by the writer.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

#include "../../bench/scan/library_generator.h"
#include "scanner/scan_job.h"
#include "scanner_fixtures.h"

namespace zunavo {
namespace {

using testing::ScanApp;
using testing::TempDir;
namespace fs = std::filesystem;

// One library for the suite: generating it is the slow part.
class GeneratedLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        auto generated = bench::generate_library(music(), 640);
        ASSERT_TRUE(generated) << generated.error().text();
        lib_ = *generated;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override { ASSERT_TRUE(lib_) << "the library was not generated"; }

    static fs::path music() { return dir_->path() / "music"; }
    static fs::path manifest() { return dir_->path() / "manifest.jsonl"; }
    static const bench::GeneratedLibrary& lib() { return *lib_; }

  private:
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::optional<bench::GeneratedLibrary> lib_;
};

TEST_F(GeneratedLibrary, ScanMatchesTheManifest) {
    ScanApp app;
    const fs::path music = GeneratedLibrary::music();
    const auto* lib = &GeneratedLibrary::lib();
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
    std::ifstream manifest(GeneratedLibrary::manifest());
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

// Copies the files and folders of a tree, leaving its links out.
void copy_tree(const fs::path& from, const fs::path& to) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::end(it); ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_symlink())
            continue;
        else if (it->is_directory())
            fs::create_directories(target);
        else
            fs::copy_file(it->path(), target);
    }
}

std::string value_text(const db::Value& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    return "<blob>";
}

// Every table the scan writes, row by row in key order, with what differs between two apps'
// data folders (the cover cache's folder, the time a song was added) left out.
std::vector<std::string> catalogue_rows(ScanApp& app) {
    std::vector<std::string> rows;
    const std::string art = app.state().artwork_dir.string();
    app.with_db([&](db::Connection& c) {
        for (const std::string table : {"songs", "albums", "artists", "genres", "composers",
                                        "song_artists", "song_composers"}) {
            auto cols = c.query_value("SELECT group_concat(name, ', ') FROM pragma_table_info('" +
                                      table + "') WHERE name <> 'date_added'");
            ASSERT_TRUE(cols && std::holds_alternative<std::string>(*cols)) << table;
            auto st = c.prepare("SELECT " + std::get<std::string>(*cols) + " FROM " + table +
                                " ORDER BY 1, 2");
            ASSERT_TRUE(st) << st.error().text();
            while (true) {
                auto row = st->step();
                ASSERT_TRUE(row);
                if (!*row) break;
                std::string line = table;
                for (int i = 0; i < st->column_count(); ++i) {
                    std::string v = value_text(st->get_value(i));
                    if (v.rfind(art, 0) == 0) v = "<art>" + v.substr(art.size());
                    line += "|" + v;
                }
                rows.push_back(std::move(line));
            }
        }
    });
    return rows;
}

// Scans with `threads` threads in the pool: with one, the writer reads every file itself, one
// after the other.
ScanCounts scan_with(ScanApp& app, int threads) {
    std::optional<Result<ScanCounts>> r;
    tbb::task_arena arena(threads);
    arena.execute([&] { r.emplace(scan_library(app.state(), app.events)); });
    EXPECT_TRUE(*r) << r->error().text();
    return *r ? **r : ScanCounts{};
}

// Files read ahead on a pool of threads while the writer writes: the catalogue, ids and order
// included, is the one a scan reading one file at a time makes, at the first scan and at a
// rescan that finds a file changed, one added and one deleted.
TEST_F(GeneratedLibrary, ReadAheadGivesTheCatalogueOfASerialScan) {
    TempDir own;
    const fs::path music = own.path() / "music";
    copy_tree(GeneratedLibrary::music(), music);
    ScanApp ahead, serial;
    ahead.set_folders({music.string()});
    serial.set_folders({music.string()});

    const ScanCounts first = scan_with(ahead, 4);
    EXPECT_EQ(first.added, lib().audio_files);
    EXPECT_EQ(scan_with(serial, 1).added, lib().audio_files);
    const auto rows = catalogue_rows(ahead);
    EXPECT_GT(rows.size(), 2 * lib().audio_files);
    EXPECT_EQ(rows, catalogue_rows(serial));

    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(music))
        if (e.is_regular_file() && e.path().extension() == ".mp3") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 30u);
    fs::remove(files[10]);
    fs::create_directories(music / "Added");
    fs::copy_file(files[20], music / "Added" / files[20].filename());
    std::ofstream(files[30], std::ios::app | std::ios::binary) << std::string(64, '\0');

    for (auto* app : {&ahead, &serial}) {
        auto counts = scan_with(*app, app == &ahead ? 4 : 1);
        EXPECT_EQ(scan_counts_json(counts).dump(),
                  scan_counts_json({1, 1, 1, 0, lib().audio_files}).dump());
    }
    EXPECT_EQ(catalogue_rows(ahead), catalogue_rows(serial));
}

}  // namespace
}  // namespace zunavo
