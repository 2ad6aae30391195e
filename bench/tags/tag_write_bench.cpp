// Times tag writes on real-sized files: one title change and one new cover on a 30 MB FLAC, and
// a title change over a 10-song album of MP3s. Usage: tag_write_bench [FOLDER] (default: a new
// folder under /tmp, removed at the end). Prints the median of several runs of each case.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tags/tag_file.h"

namespace fs = std::filesystem;
using zunavo::CoverInstruction;
using zunavo::TagPatch;

namespace {

// Source and codec go into the shell command unquoted, so each may carry further options, as "-ac
// 2" does; only the output path is quoted.
bool ffmpeg(const std::string& source, const std::string& codec, const fs::path& out) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " +
                            source + " -map_metadata -1 " + codec + " '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// Passes the run number to `once` so that each run can write something different. Of 9 sorted
// times it returns the fifth; an even count gives the upper of the middle two. `runs` must be at
// least 1.
double median_ms(int runs, const std::function<void(int)>& once) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        once(i);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Ends the program on a failed write, so that its time does not enter a median.
void must(const zunavo::Status& st) {
    if (!st) {
        std::fprintf(stderr, "write failed: %s\n", st.error().text().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool own = argc < 2;
    // The process id keeps runs at the same time in separate folders.
    const fs::path dir = own ? fs::temp_directory_path() / ("zunavo-tag-bench-" +
                                                            std::to_string(::getpid()))
                             : fs::path(argv[1]);
    fs::create_directories(dir);
    const fs::path flac = dir / "long.flac";
    // Noise hardly compresses without loss, so the FLAC stays large where a plain tone would
    // shrink.
    if (!ffmpeg("anoisesrc=duration=230:amplitude=0.2 -ac 2", "-c:a flac", flac)) return 1;
    std::vector<fs::path> album;
    for (int i = 1; i <= 10; ++i) {
        album.push_back(dir / ("track" + std::to_string(i) + ".mp3"));
        // 240 s at 256 kbit/s comes to about 7.7 MB per song.
        if (!ffmpeg("anoisesrc=duration=240:amplitude=0.2 -ac 2", "-c:a libmp3lame -b:a 256k",
                    album.back()))
            return 1;
    }
    const fs::path cover = dir / "cover.jpg";
    // 300,000 filler bytes under a jpg name, not a real picture.
    std::ofstream(cover, std::ios::binary) << std::string(300'000, 'c');

    std::printf("FLAC: %.1f MB; album: 10 MP3s of %.1f MB\n",
                static_cast<double>(fs::file_size(flac)) / 1e6,
                static_cast<double>(fs::file_size(album[0])) / 1e6);
    const double title = median_ms(9, [&](int i) {
        TagPatch p;
        // The number changes the title in each run but not its length, so from the second run on a
        // title is replaced by one of equal size.
        p.title = "Title " + std::to_string(i);
        must(zunavo::write_file_tags(flac, p, CoverInstruction::follow_patch()));
    });
    const double grow = median_ms(9, [&](int i) {
        TagPatch p;
        // Even runs add the cover and odd runs remove it, so each run finds the state it has to
        // change. The median is taken over five additions and four removals together.
        if (i % 2 == 0)
            p.artwork_path = cover.string();
        else
            p.clear_artwork = true;
        must(zunavo::write_file_tags(flac, p, CoverInstruction::follow_patch()));
    });
    // One timed run writes all ten songs, so the result is for the whole album, not per song.
    const double batch = median_ms(5, [&](int i) {
        TagPatch p;
        p.album = "Album " + std::to_string(i);
        for (const auto& song : album)
            must(zunavo::write_file_tags(song, p, CoverInstruction::follow_patch()));
    });
    std::printf("FLAC title change:         %8.1f ms\n", title);
    std::printf("FLAC cover added/removed:  %8.1f ms\n", grow);
    std::printf("10-song album, album name: %8.1f ms\n", batch);
    if (own) fs::remove_all(dir);
    return 0;
}
