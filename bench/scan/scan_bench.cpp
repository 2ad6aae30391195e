// Times a first import and a rescan without changes of a generated library, and, when mpd and
// mpc are installed (`scripts/setup --bench`), mpd's database update of the same files over a
// unix socket.
//
//   scan_bench [--files N] [--dir DIR] [--runs N] [--no-mpd] [--warm]
//
// Each cold run also reports two floors no first import can beat: the disk's (the first 64 KiB
// of every file read from a cold cache by as many threads as the scanner's prefetch has) and
// the reader's (every file found and read as the import reads it, from a cold cache, with
// nothing written to the catalogue).
//
// DIR keeps the generated library (DIR/music, DIR/manifest.jsonl) between runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "core/app_state.h"
#include "library/library_folders.h"
#include "null_services.h"
#include "scan/library_generator.h"
#include "scanner/artwork.h"
#include "scanner/discovery.h"
#include "scanner/file_prefetch.h"
#include "scanner/import.h"
#include "scanner/read_ahead.h"
#include "scanner/scan_job.h"

namespace zunavo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Drops the page cache's copy of the library where allowed, so the first import reads from
// disk as after a reboot; without permission both tools run on a warm cache.
void drop_caches() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

struct Timing {
    double first = 0, rescan = 0;
    uint64_t songs = 0;
    // Of the first import, from its "scan-progress" events: discovery and change detection, the
    // chunks read and written, the indexes and checkpoint after the last chunk, and the rest
    // (statistics, prune, count).
    double discovering = 0, importing = 0, after_import = 0, finishing = 0;
    // Processor time of the first import: every thread's, and the scan thread's (the writer).
    double cpu = 0, writer_cpu = 0;
};

// User and system time of the process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Notes when a scan's phases begin, from the events it sends.
class PhaseClock : public NullSink {
  public:
    void emit_all(const std::string& name, const Json& payload) override {
        if (name != "scan-progress") return;
        const std::string phase = payload["phase"].get<std::string>();
        const auto now = Clock::now();
        if (phase == "reading" && payload["processed"].get<uint64_t>() == 0)
            reading_ = now;
        else if (phase == "reading")
            last_chunk_ = now;
        else if (phase == "finishing")
            finishing_ = now;
    }
    // The stages of the scan that began at t0 and ended at `end`.
    void fill(Timing& t, Clock::time_point t0, Clock::time_point end) const {
        const auto span = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double>(b - a).count();
        };
        t.discovering = span(t0, reading_);
        t.importing = span(reading_, last_chunk_);
        t.after_import = span(last_chunk_, finishing_);
        t.finishing = span(finishing_, end);
    }

  private:
    Clock::time_point reading_{}, last_chunk_{}, finishing_{};
};

Result<Timing> time_zunavo(const fs::path& music, const fs::path& data, bool warm) {
    fs::remove_all(data);
    PhaseClock sink;
    NullShell shell;
    App app(sink, shell);
    ZN_TRY_STATUS(app.setup({data / "data", data / "local", data / "cache"}));
    {
        auto db = app.state().lock_db();
        ZN_TRY_STATUS(save_library_folders(*db, {music.string()}));
    }
    // As a scan started by the program: the catalogue refresher leaves the library alone
    // while `scanning` is set.
    app.state().scanning.store(true);
    Timing t;
    if (!warm) drop_caches();
    const double cpu0 = cpu_seconds(RUSAGE_SELF), writer0 = cpu_seconds(RUSAGE_THREAD);
    auto t0 = Clock::now();
    ZN_TRY(auto first, scan_library(app.state(), sink));
    t.first = seconds_since(t0);
    sink.fill(t, t0, Clock::now());
    t.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    t.writer_cpu = cpu_seconds(RUSAGE_THREAD) - writer0;
    t.songs = first.added;
    t0 = Clock::now();
    ZN_TRY(auto again, scan_library(app.state(), sink));
    t.rescan = seconds_since(t0);
    app.state().scanning.store(false);
    if (again.added != 0 || again.updated != 0)
        return AppError::msg(
            fmt::format("rescan changed songs: {}", scan_counts_json(again).dump()));
    return t;
}

// The disk's floor for a first import: the first 64 KiB of every file (where the tags of most
// files are) read from a cold cache by as many threads as the scanner's prefetch, doing
// nothing else.
double time_cold_read(const fs::path& music) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(music))
        if (e.is_regular_file()) files.push_back(e.path());
    drop_caches();
    const auto t0 = Clock::now();
    std::atomic<size_t> next{0};
    {
        std::vector<std::jthread> readers;
        for (size_t n = scanner::FilePrefetch::kThreads; n > 0; --n)
            readers.emplace_back([&] {
                std::vector<char> buf(64 * 1024);
                for (size_t i = next++; i < files.size(); i = next++) {
                    const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) continue;
                    (void)!::pread(fd, buf.data(), buf.size(), 0);
                    ::close(fd);
                }
            });
    }
    return seconds_since(t0);
}

// The reader's floor for a first import: the folders walked and every file read as the
// import reads it (ahead of a writer, its tags and covers, covers cached under `covers`), from
// a cold cache, with every chunk taken as soon as it is read and nothing written.
double time_cold_scanner_read(const fs::path& music, const fs::path& covers) {
    fs::remove_all(covers);
    fs::create_directories(covers);
    drop_caches();
    const auto t0 = Clock::now();
    const std::vector<std::string> folders{music.string()};
    std::vector<scanner::ImportItem> items;
    for (auto& path : scanner::walk_library_folders(folders))
        items.push_back({std::move(path), std::nullopt});
    scanner::ArtworkContext ctx(covers);
    scanner::ReadAhead reader(items, folders, ctx, scanner::kImportChunk, scanner::kReadAheadChunks,
                              {});
    for (size_t c = 0; c < reader.chunks(); ++c) (void)reader.take(c);
    const double seconds = seconds_since(t0);
    fs::remove_all(covers);
    return seconds;
}

bool have(const char* tool) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

int run(const std::string& cmd) {
    return std::system(cmd.c_str());
}

struct MpdInstance {
    fs::path conf;
    std::string mpc;
};

// Starts mpd over `music` with its database in `dir`, reachable over a unix socket.
Result<MpdInstance> start_mpd(const fs::path& music, const fs::path& dir) {
    const fs::path socket = dir / "socket";
    const fs::path conf = dir / "mpd.conf";
    std::ofstream(conf, std::ios::trunc) << fmt::format(
        "music_directory \"{}\"\ndb_file \"{}\"\nbind_to_address \"{}\"\n"
        "log_file \"{}\"\npid_file \"{}\"\nfollow_inside_symlinks \"yes\"\n"
        "audio_output {{\n type \"null\"\n name \"null\"\n}}\n",
        music.string(), (dir / "database").string(), socket.string(), (dir / "log").string(),
        (dir / "pid").string());
    fs::remove(socket);
    if (run(fmt::format("mpd '{}' 2>/dev/null", conf.string())) != 0)
        return AppError::msg("mpd did not start; see " + (dir / "log").string());
    for (int i = 0; i < 200 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return MpdInstance{conf, fmt::format("mpc -q -h '{}'", socket.string())};
}

void stop_mpd(const MpdInstance& m) {
    run(fmt::format("mpd --kill '{}' >/dev/null 2>&1", m.conf.string()));
}

// mpd's database update of the same files: `mpc update --wait` timed twice. mpd first runs once
// over an empty folder so that it writes a valid empty database; otherwise it would start a
// full update by itself at start-up.
Result<Timing> time_mpd(const fs::path& music, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "empty");
    ZN_TRY(auto seed, start_mpd(dir / "empty", dir));
    run(seed.mpc + " update --wait");
    stop_mpd(seed);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ZN_TRY(auto m, start_mpd(music, dir));
    Timing t;
    drop_caches();
    auto t0 = Clock::now();
    const int first = run(m.mpc + " update --wait");
    t.first = seconds_since(t0);
    t0 = Clock::now();
    const int second = run(m.mpc + " update --wait");
    t.rescan = seconds_since(t0);
    if (FILE* p = ::popen((m.mpc + " stats 2>/dev/null | sed -n 's/^Songs: *//p'").c_str(), "r")) {
        char buf[64] = {0};
        if (std::fgets(buf, sizeof buf, p)) t.songs = std::strtoull(buf, nullptr, 10);
        ::pclose(p);
    }
    stop_mpd(m);
    if (first != 0 || second != 0) return AppError::msg("mpc update failed");
    return t;
}

int main_impl(int argc, char** argv) {
    uint64_t files = 20000;
    int runs = 1;
    bool with_mpd = true;
    bool warm = false;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--no-mpd")
            with_mpd = false;
        else if (a == "--warm")
            warm = true;
        else {
            std::fprintf(
                stderr,
                "usage: scan_bench [--files N] [--dir DIR] [--runs N] [--no-mpd] [--warm]\n");
            return 2;
        }
    }
    const bool keep = !dir.empty();
    if (!keep) dir = fs::temp_directory_path() / fmt::format("zunavo-scan-bench-{}", ::getpid());
    const fs::path music = dir / "music";
    const fs::path marker = dir / fmt::format("generated-{}", files);
    if (!fs::exists(marker)) {
        fs::remove_all(dir);
        const auto t0 = Clock::now();
        auto lib = generate_library(music, files);
        if (!lib) {
            std::fprintf(stderr, "generator: %s\n", lib.error().text().c_str());
            return 1;
        }
        std::ofstream(marker) << "\n";
        std::printf("generated %llu files (%llu broken, %llu untagged) in %.1f s: %s\n",
                    static_cast<unsigned long long>(lib->audio_files),
                    static_cast<unsigned long long>(lib->broken_files),
                    static_cast<unsigned long long>(lib->untagged_files), seconds_since(t0),
                    music.c_str());
    }
    for (int r = 0; r < runs; ++r) {
        if (!warm) {
            std::printf("disk floor: the first 64 KiB of every file, cold, %zu threads: %.3f s\n",
                        scanner::FilePrefetch::kThreads, time_cold_read(music));
            std::printf(
                "reader floor: the folders walked and every file read, cold, no "
                "catalogue writes: %.3f s\n",
                time_cold_scanner_read(music, dir / "reader-covers"));
        }
        auto z = time_zunavo(music, dir / "zunavo-data", warm);
        if (!z) {
            std::fprintf(stderr, "zunavo: %s\n", z.error().text().c_str());
            return 1;
        }
        std::printf("zunavo: first import %.3f s (%llu songs), rescan without changes %.3f s\n",
                    z->first, static_cast<unsigned long long>(z->songs), z->rescan);
        std::printf(
            "        first import's stages: discovery %.3f s, chunks %.3f s, indexes and "
            "checkpoint %.3f s, prune and the rest %.3f s\n",
            z->discovering, z->importing, z->after_import, z->finishing);
        std::printf(
            "        first import's processor time: %.3f s, of which the scan thread %.3f s\n",
            z->cpu, z->writer_cpu);
        if (!with_mpd) continue;
        if (!have("mpd") || !have("mpc")) {
            std::printf("mpd: not installed (apt-get install mpd mpc), no comparison\n");
            continue;
        }
        auto m = time_mpd(music, dir / "mpd");
        if (!m) {
            std::fprintf(stderr, "mpd: %s\n", m.error().text().c_str());
            continue;
        }
        std::printf("mpd:    first import %.3f s (%llu songs), rescan without changes %.3f s\n",
                    m->first, static_cast<unsigned long long>(m->songs), m->rescan);
        std::printf("ratio zunavo/mpd: first import %.2f, rescan %.2f\n", z->first / m->first,
                    z->rescan / m->rescan);
    }
    if (!keep) fs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace zunavo::bench

int main(int argc, char** argv) {
    return zunavo::bench::main_impl(argc, argv);
}
