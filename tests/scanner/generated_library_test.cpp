// A generated library of every format and layout scanned end to end and checked against the
// generator's manifest of what each file holds; the same catalogue whether files are read
// ahead on every core or one at a time by the writer, whether a first import writes in bulk or
// song by song, and whether it ran through or was stopped and resumed.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

#include "../../bench/scan/library_generator.h"
#include "library/prune.h"
#include "scanner/import.h"
#include "scanner/scan_job.h"
#include "scanner/upsert.h"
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

// Every table the scan writes, row by row in key order, the full-text rows with their song
// ids, with what differs between two apps' data folders (the cover cache's folder, the time a
// song was added) left out.
std::vector<std::string> catalogue_rows(AppState& state) {
    std::vector<std::string> rows;
    const std::string art = state.artwork_dir.string();
    auto c = state.lock_db();
    [&] {
        for (const std::string table : {"songs", "albums", "artists", "genres", "composers",
                                        "song_artists", "song_composers", "songs_fts"}) {
            auto cols = c->query_value("SELECT group_concat(name, ', ') FROM pragma_table_info('" +
                                       table + "') WHERE name <> 'date_added'");
            ASSERT_TRUE(cols && std::holds_alternative<std::string>(*cols)) << table;
            const std::string key = table == "songs_fts" ? "rowid, " : "";
            auto st = c->prepare("SELECT " + key + std::get<std::string>(*cols) + " FROM " + table +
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
    }();
    return rows;
}
std::vector<std::string> catalogue_rows(ScanApp& app) {
    return catalogue_rows(app.state());
}

// What a search finds and what the full-text index holds: every term with the songs, columns
// and offsets it occurs at, and the songs of a few searches; the index's own check besides.
std::vector<std::string> full_text_index(AppState& state) {
    std::vector<std::string> out;
    auto c = state.lock_db();
    EXPECT_TRUE(c->exec("INSERT INTO songs_fts (songs_fts) VALUES ('integrity-check')"));
    EXPECT_TRUE(
        c->exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.terms USING "
                "fts5vocab(main, songs_fts, instance)"));
    auto terms = c->prepare(
        "SELECT term || ' ' || doc || ' ' || col || ' ' || offset FROM temp.terms "
        "ORDER BY term, doc, col, offset");
    EXPECT_TRUE(terms);
    while (terms && *terms->step()) out.push_back(terms->get_text(0));
    for (const std::string query : {"title", "album*", "a*", "artist 001", "ti* OR ge*"}) {
        auto st = c->prepare(
            "SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM songs_fts WHERE songs_fts "
            "MATCH ?1 ORDER BY rowid)");
        EXPECT_TRUE(st && st->bind(1, query) && *st->step());
        out.push_back(query + ": " + (st ? st->get_opt_text(0).value_or("") : "<error>"));
    }
    return out;
}

// The library's indexes and triggers, by name and definition.
std::vector<std::string> schema_objects(AppState& state) {
    std::vector<std::string> out;
    auto c = state.lock_db();
    auto st = c->prepare(
        "SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master WHERE type "
        "IN ('index', 'trigger') ORDER BY name");
    EXPECT_TRUE(st);
    while (st && *st->step()) out.push_back(st->get_text(0));
    return out;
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

// Writes the library's files as a first import did before it wrote in bulk: each song whole
// (its full-text row at once) with every index in place, in chunks of the import's size, in the
// order the scan finds the files, then the prune step.
void import_song_by_song(ScanApp& app, const fs::path& music) {
    const std::vector<std::string> folders{music.string()};
    std::vector<scanner::ImportItem> items;
    for (auto& path : scanner::walk_library_folders(folders))
        items.push_back({std::move(path), std::nullopt});
    scanner::ArtworkContext ctx(app.state().artwork_dir);
    const auto songs = scanner::read_scanned_files(items, folders, ctx);
    app.with_db([&](db::Connection& c) {
        scanner::StatementCache sc(c);
        for (size_t start = 0; start < items.size(); start += scanner::kImportChunk) {
            auto tx = db::Transaction::begin(c);
            ASSERT_TRUE(tx);
            for (size_t i = start; i < std::min(items.size(), start + scanner::kImportChunk); ++i)
                ASSERT_TRUE(scanner::upsert_song(sc, items[i].path, songs[i], std::nullopt));
            ASSERT_TRUE(tx->commit());
        }
        ASSERT_TRUE(prune_library(c));
    });
}

// A first import into an empty catalogue writes in bulk (several song and credit rows to a
// statement, full-text rows after each chunk's other rows, the song-list indexes built at its
// end, the log checkpointed once): the songs, albums, artists, credits, full-text index, search
// hits and indexes are those of writing song by song.
TEST_F(GeneratedLibrary, BulkFirstImportGivesTheCatalogueOfSongBySongWrites) {
    ScanApp bulk, song_by_song;
    bulk.set_folders({music().string()});
    song_by_song.set_folders({music().string()});
    EXPECT_EQ(scan_with(bulk, 4).added, lib().audio_files);
    import_song_by_song(song_by_song, music());

    const auto rows = catalogue_rows(bulk);
    EXPECT_GT(rows.size(), 3 * lib().audio_files);
    EXPECT_EQ(rows, catalogue_rows(song_by_song));
    const auto index = full_text_index(bulk.state());
    EXPECT_GT(index.size(), 5 * lib().audio_files);
    EXPECT_EQ(index, full_text_index(song_by_song.state()));
    EXPECT_EQ(schema_objects(bulk.state()), schema_objects(song_by_song.state()));
}

// A first scan stopped after its first chunk leaves a sound library holding that chunk, each
// song searchable; the next start and scan bring in the rest, and the catalogue, the full-text
// index and the indexes are those of a first scan that ran through.
TEST_F(GeneratedLibrary, FirstScanStoppedThenResumed) {
    ASSERT_GT(lib().audio_files, 2 * scanner::kImportChunk);
    ScanApp stopped;
    stopped.set_folders({music().string()});
    stopped.events.on_event = [&](const testing::RecordingSink::Event& e) {
        if (e.name == "scan-progress" && e.payload["phase"] == "reading" &&
            e.payload["processed"] == scanner::kImportChunk)
            stopped.state().jobs.request_stop();
    };
    auto first = scan_library(stopped.state(), stopped.events);
    ASSERT_FALSE(first);
    EXPECT_TRUE(is_stopped_error(first.error()));
    {
        auto c = open_library_db(stopped.state().db_path.string());
        ASSERT_TRUE(c);
        EXPECT_EQ(testing::text(*c, "PRAGMA integrity_check"), "ok");
        EXPECT_TRUE(c->exec("INSERT INTO songs_fts (songs_fts) VALUES ('integrity-check')"));
        EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM songs"),
                  static_cast<int64_t>(scanner::kImportChunk));
        EXPECT_EQ(testing::count(*c,
                                 "SELECT COUNT(*) FROM songs s JOIN songs_fts f ON "
                                 "f.rowid = s.id"),
                  static_cast<int64_t>(scanner::kImportChunk));
    }
    stopped.app.stop();

    // The next start of the program, on the same data folders.
    testing::RecordingSink events;
    testing::FakeShell shell;
    App resumed(events, shell);
    ASSERT_TRUE(resumed.open(stopped.paths()));
    auto rest = scan_library(resumed.state(), events);
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_EQ(
        scan_counts_json(*rest).dump(),
        scan_counts_json({lib().audio_files - scanner::kImportChunk, 0, 0, 0, lib().audio_files})
            .dump());

    ScanApp through;
    through.set_folders({music().string()});
    EXPECT_EQ(scan_with(through, 4).added, lib().audio_files);
    EXPECT_EQ(catalogue_rows(resumed.state()), catalogue_rows(through));
    EXPECT_EQ(full_text_index(resumed.state()), full_text_index(through.state()));
    EXPECT_EQ(schema_objects(resumed.state()), schema_objects(through.state()));
}

}  // namespace
}  // namespace zunavo
