#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zunavo::testing {

// What one run of a test program's probe cost and printed.
struct ProbeRun {
    bool exited = false;  // ended normally (no signal)
    int exit_code = -1;
    std::string out;  // what it wrote to standard output
    double cpu_seconds = 0;
    uint64_t peak_rss_bytes = 0;  // as the probe reported it (print_probe_peak)
};

// Runs this test program again with only `test_name` (a probe test that does one reading and
// prints what it found), `arg` in the environment as ZUNAVO_PROBE_ARG. A crash or a swell of
// memory stays in that process, whose CPU time and peak memory are measured on their own.
ProbeRun run_probe(const std::string& test_name, const std::string& arg);

// Whether a probe's CPU time and peak memory measure the program: ThreadSanitizer keeps shadow
// memory several times the program's and slows it many times over, so there such bounds would
// measure the sanitizer, and only what a probe answers and reads is checked.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kCostBoundsHold = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kCostBoundsHold = false;
#else
inline constexpr bool kCostBoundsHold = true;
#endif
#else
inline constexpr bool kCostBoundsHold = true;
#endif

// What a probe printed on its line "`key`\tvalue": the value; empty when it printed no such line.
std::string probe_line(const std::string& out, const std::string& key);
// The bytes this process's read calls have answered so far, cached or not (rchar of
// /proc/self/io): what a road into a file read, measured in the probe that took it.
uint64_t process_bytes_read();

// The probe's argument in the probe process; empty in a normal run.
std::string probe_arg();
// Prints the probe process's peak resident memory for run_probe, at the probe's end. Measured
// by the process itself: the peak the kernel reports for a child counts the memory of the
// parent it was forked from.
void print_probe_peak();

// Hostile files, each small on disk (large ones are mostly a hole) and made from a real file of
// its format.

// `m4a` with `depth` nested udta boxes added at the end of its moov box, which must end the file.
void nest_mp4_boxes(const std::filesystem::path& m4a, int depth);
// `mp3` (without a tag) behind an ID3v2.3 tag holding a title and then one TXXX frame of
// `frame_bytes` (a hole).
void put_huge_id3_frame(const std::filesystem::path& mp3, const std::string& title,
                        uint64_t frame_bytes);
// `mp3` behind an ID3v2.3 tag holding chapter frames nested `depth` deep.
void put_nested_chapters(const std::filesystem::path& mp3, int depth);
// `flac` with `count` picture blocks of `bytes` each (holes), the `front`th a front cover.
void add_flac_pictures(const std::filesystem::path& flac, int count, uint32_t bytes, int front);
// Grows the file to `size` bytes with a hole.
void grow_with_hole(const std::filesystem::path& file, uint64_t size);
// Appends `count` ANNO chunks of `bytes` of text to an AIFF file and mends the FORM's size.
void add_aiff_annotations(const std::filesystem::path& aiff, int count, uint32_t bytes);
// Appends a NAME chunk and an ID3 chunk (an ID3v2.3 tag of artist, album, year, track and genre)
// whose size claims `overrun` bytes more than the file then holds.
void add_overrunning_id3_chunk(const std::filesystem::path& aiff, const std::string& title,
                               const std::string& artist, uint32_t overrun);

// `m4a` (whose moov, udta, meta and ilst boxes end the file, as ffmpeg writes it) with one more
// item `name` (text, or a JPEG cover for "covr") of `bytes` (a hole) at the end of its item list.
void add_mp4_item(const std::filesystem::path& m4a, const std::string& name, uint64_t bytes);
// `m4a` with `count` empty boxes named `name` added at the end of its moov box.
void add_mp4_boxes(const std::filesystem::path& m4a, const std::string& name, int count);
// `ogg` (Vorbis or Opus, one stream) with a comment of `bytes` added to its comment packet, the
// packet's pages laid out again.
void grow_ogg_comment(const std::filesystem::path& ogg, uint64_t bytes);
// `mp3` followed by `bytes` of zeros written as data, not a hole: what a file system that keeps
// reserved space as data reads back.
void append_written_zeros(const std::filesystem::path& mp3, uint64_t bytes);
// An ID3v2.3 tag of a title, `count` chapters each holding a title and a picture of `picture`
// bytes, then an album, before `mp3`'s audio.
void put_illustrated_chapters(const std::filesystem::path& mp3, const std::string& title,
                              const std::string& album, int count, uint32_t picture);

}  // namespace zunavo::testing
