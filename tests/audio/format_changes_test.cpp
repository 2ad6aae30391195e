#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "audio/format_changes.h"
#include "audio/format_findings.h"
#include "audio_fixtures.h"
#include "core/file_read.h"
#include "scanner/artwork.h"
#include "scanner/song_reader.h"
#include "support/hostile_files.h"
#include "support/make_audio.h"

namespace zunavo {
namespace {

using testing::fixture;
using testing::quoted;
using testing::TempDir;
namespace fs = std::filesystem;

// Encodes a tone with the given ffmpeg output options into `dir`/`name`; its bytes.
std::string encoded(const TempDir& dir, const std::string& name, double seconds, int rate,
                    int channels, const std::string& options) {
    const fs::path file = dir / name;
    EXPECT_TRUE(testing::ffmpeg(testing::tone_input(0.3, seconds, rate, channels) + " " + options +
                                " " + quoted(file)))
        << name;
    return testing::read_bytes(file);
}

// Files joined end to end as a shell's `cat` joins them, tags and all.
fs::path joined(const TempDir& dir, const std::string& name, const std::string& a,
                const std::string& b) {
    testing::write_bytes(dir / name, a + b);
    return dir / name;
}

TEST(StreamFormatChanges, GeneratedFiles) {
    TempDir dir;
    const std::string mp3 = "-c:a libmp3lame -b:a 96k";
    const std::string stereo = encoded(dir, "s.mp3", 4, 44100, 2, mp3);
    const std::string mono = encoded(dir, "m.mp3", 8, 44100, 1, mp3);
    const std::string at48 = encoded(dir, "r.mp3", 2, 48000, 2, mp3 + " -id3v2_version 0");
    const std::string bare = encoded(dir, "b.mp3", 2, 44100, 2, mp3 + " -id3v2_version 0");
    const std::string layer2 = encoded(dir, "l.mp2", 2, 44100, 2, "-c:a mp2 -f mp2");
    const std::string vorbis = encoded(dir, "v.ogg", 4, 44100, 2, "-c:a libvorbis");
    const std::string vorbis_mono = encoded(dir, "vm.ogg", 8, 22050, 1, "-c:a libvorbis");
    const std::string opus = encoded(dir, "o.ogg", 2, 48000, 2, "-c:a libopus");
    const std::string opus_mono = encoded(dir, "om.ogg", 2, 48000, 1, "-c:a libopus");
    const std::string flac = encoded(dir, "f.ogg", 2, 44100, 2, "-c:a flac -f ogg");
    const std::string flac_mono = encoded(dir, "fm.ogg", 2, 48000, 1, "-c:a flac -f ogg");
    const std::string vorbis48 = encoded(dir, "v48.ogg", 2, 48000, 2, "-c:a libvorbis");
    std::string opus_skip = opus;  // as another encoder writes it: another pre-skip
    opus_skip[opus_skip.find("OpusHead") + 10] ^= 0x40;

    struct Case {
        const char* what;
        fs::path file;
        StreamKind kind;
        bool changes;
    } cases[] = {
        {"stereo then mono, an ID3 tag between", joined(dir, "sm.mp3", stereo, mono),
         StreamKind::Mpeg, true},
        {"44.1 kHz then 48 kHz, frame after frame", joined(dir, "r2.mp3", bare, at48),
         StreamKind::Mpeg, true},
        {"Layer III then Layer II", joined(dir, "l3l2.mp3", bare, layer2), StreamKind::Mpeg, true},
        {"one file joined with itself", joined(dir, "ss.mp3", stereo, stereo), StreamKind::Mpeg,
         false},
        {"mono then mono", joined(dir, "mm.mp3", mono, mono), StreamKind::Mpeg, false},
        {"a plain MP3", fixture("tone.mp3"), StreamKind::Mpeg, false},
        {"Vorbis 44.1 kHz stereo then 22.05 kHz mono", joined(dir, "vv.ogg", vorbis, vorbis_mono),
         StreamKind::Ogg, true},
        {"Opus stereo then mono", joined(dir, "oo.ogg", opus, opus_mono), StreamKind::Ogg, true},
        {"Opus then Vorbis of one rate and channel count", joined(dir, "ov.ogg", opus, vorbis48),
         StreamKind::Ogg, true},
        {"Opus then Opus of another pre-skip", joined(dir, "os.ogg", opus, opus_skip),
         StreamKind::Ogg, false},
        {"FLAC in Ogg, stereo then mono at another rate", joined(dir, "ff.ogg", flac, flac_mono),
         StreamKind::Ogg, true},
        {"Vorbis joined with itself", joined(dir, "v2.ogg", vorbis, vorbis), StreamKind::Ogg,
         false},
        {"a plain Vorbis file", fixture("tone_vorbis.ogg"), StreamKind::Ogg, false},
        {"a plain Opus file", fixture("tone_opus.ogg"), StreamKind::Ogg, false},
        {"an Ogg file read as MPEG", joined(dir, "x.ogg", vorbis, vorbis_mono), StreamKind::Mpeg,
         false},
        {"a missing file", dir / "missing.mp3", StreamKind::Mpeg, false},
        {"an empty file", joined(dir, "empty.mp3", "", ""), StreamKind::Mpeg, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stream_format_changes(c.file.string(), c.kind), c.changes);
    }
}

// Every file is hostile: shapes that make a careless walker look at each byte many times, or
// jump back and forth. Each is read in time linear in its size.
TEST(StreamFormatChanges, HostileFilesAreReadInLinearTime) {
    TempDir dir;
    constexpr size_t kSize = 8 << 20;
    std::string syncs;  // an MPEG-1 Layer III header every 4 bytes, whose 417-byte frames end
    while (syncs.size() < kSize) syncs += std::string("\xFF\xFB\x90\x44", 4);  // off the grid
    std::string mixed;  // a header of each kind, confirmed twice, then junk: a resync each time
    const std::string stereo_frame = std::string("\xFF\xFB\x10\x00", 4) + std::string(100, '\0');
    const std::string mono_frame = std::string("\xFF\xFB\x10\xC0", 4) + std::string(100, '\0');
    while (mixed.size() < kSize)
        mixed += stereo_frame + stereo_frame + stereo_frame + "J" + mono_frame;
    std::string runs;  // confirmed runs of frames of two kinds, one after the other: many parts
    while (runs.size() < kSize)
        runs += stereo_frame + stereo_frame + stereo_frame + mono_frame + mono_frame + mono_frame;
    std::string pages;  // "OggS" everywhere, no page complete
    while (pages.size() < kSize) pages += "OggSOggS";
    std::string id3;  // ID3 tag headers of size 0, one after another
    while (id3.size() < kSize) id3 += std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10);
    std::mt19937 random(7);
    std::string noise(kSize, '\0');
    for (auto& b : noise) b = static_cast<char>(random());

    struct Case {
        const char* what;
        std::string bytes;
        StreamKind kind;
    } cases[] = {
        {"sync words at every byte", syncs, StreamKind::Mpeg},
        {"short runs of frames of two kinds", mixed, StreamKind::Mpeg},
        {"runs of frames of two kinds, one after the other", runs, StreamKind::Mpeg},
        {"ID3 headers only", id3, StreamKind::Mpeg},
        {"random bytes as MPEG", noise, StreamKind::Mpeg},
        {"page captures only", pages, StreamKind::Ogg},
        {"random bytes as Ogg", noise, StreamKind::Ogg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_bytes(dir / "hostile", c.bytes);
        const auto start = std::chrono::steady_clock::now();
        stream_format_changes((dir / "hostile").string(), c.kind);
        // The walk to the end for the parts, with no more parts kept than the bound.
        auto file = ReadOnlyFile::open((dir / "hostile").string());
        ASSERT_TRUE(file);
        FdSource source(file->fd(), file->size());
        EXPECT_LE(stream_parts(source, c.kind, 256 * 1024).size(), kMostStreamParts);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // About a second for 8 MB at most under the sanitizers; a walker that looks at each byte
        // a thousand times takes hours.
        EXPECT_LT(took.count(), 30.0);
    }
}

// An MPEG-1 Layer III stream made up as it is read, never held whole: runs of frames of one
// rate (128 kbit/s stereo, their bodies zeros), each run followed by zeros that read as data or
// as a hole; the first frame can carry an Info header that counts the stream's bytes. It counts
// the bytes read from it.
class MadeStream final : public ByteSource {
  public:
    struct Run {
        uint64_t frames = 0;
        bool at_48k = false;
        uint64_t zeros_after = 0;
        bool hole = false;  // the zeros are a hole, not data
    };

    // `counted_runs`: how many of the runs the first frame's Info header counts (0: no header).
    MadeStream(std::vector<Run> runs, size_t counted_runs) : runs_(std::move(runs)) {
        uint64_t at = 0;
        for (size_t i = 0; i < runs_.size(); ++i) {
            starts_.push_back(at);
            at += runs_[i].frames * frame_length(runs_[i]);
            if (i < counted_runs) counted_bytes_ = at;
            at += runs_[i].zeros_after;
        }
        size_ = at;
    }

    uint64_t size() const override { return size_; }
    uint64_t bytes_read() const { return bytes_read_; }

    size_t read(uint64_t pos, uint8_t* out, size_t n) override {
        if (pos >= size_) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, size_ - pos));
        std::memset(out, 0, n);
        for (size_t i = 0; i < runs_.size(); ++i) {
            const uint64_t len = frame_length(runs_[i]);
            const uint64_t start = starts_[i], end = start + runs_[i].frames * len;
            if (end <= pos || start >= pos + n) continue;
            uint64_t f = pos > start ? (pos - start + len - 1) / len : 0;
            // The header of a frame that began before `pos` may reach into the bytes asked for.
            if (f > 0) --f;
            for (; f < runs_[i].frames && start + f * len < pos + n; ++f)
                put(out, pos, n, start + f * len, header(runs_[i]), 4);
        }
        if (counted_bytes_ > 0) {
            uint8_t info[16] = {'I', 'n', 'f', 'o', 0, 0, 0, 3};
            const uint64_t frames = (counted_bytes_ + 416) / 417;  // near enough: not read
            for (int b = 0; b < 4; ++b) {
                info[8 + b] = static_cast<uint8_t>(frames >> (24 - 8 * b));
                info[12 + b] = static_cast<uint8_t>(counted_bytes_ >> (24 - 8 * b));
            }
            put(out, pos, n, 36, info, sizeof info);
        }
        bytes_read_ += n;
        return n;
    }

    uint64_t next_data(uint64_t pos) override {
        for (size_t i = 0; i < runs_.size(); ++i) {
            const uint64_t zeros = starts_[i] + runs_[i].frames * frame_length(runs_[i]);
            const uint64_t next = zeros + runs_[i].zeros_after;
            if (runs_[i].hole && pos >= zeros && pos < next) return next;
        }
        return pos;
    }

  private:
    static uint64_t frame_length(const Run& r) { return r.at_48k ? 384 : 417; }
    static const uint8_t* header(const Run& r) {
        static const uint8_t at44[4] = {0xFF, 0xFB, 0x90, 0x00};
        static const uint8_t at48[4] = {0xFF, 0xFB, 0x94, 0x00};
        return r.at_48k ? at48 : at44;
    }
    // Copies the bytes `b` meant for `at` into the part of them that `out` (bytes from `pos`)
    // holds.
    static void put(uint8_t* out, uint64_t pos, size_t n, uint64_t at, const uint8_t* b,
                    size_t len) {
        for (size_t k = 0; k < len; ++k)
            if (at + k >= pos && at + k < pos + n) out[at + k - pos] = b[k];
    }

    std::vector<Run> runs_;
    std::vector<uint64_t> starts_;
    uint64_t size_ = 0;
    uint64_t counted_bytes_ = 0;
    uint64_t bytes_read_ = 0;
};

// A play asks before every MP3 whether it changes format: the answer must not cost a read of a
// long file whose header counts its stream, nor of the holes or zeros of a reserved download.
TEST(StreamFormatChanges, ReadsOnlyWhatTellsTheAnswer) {
    constexpr uint64_t kMiB = 1 << 20;
    constexpr uint64_t kTenHours = 10 * 3600 * 44100 / 1152;  // frames: about 576 MB
    constexpr uint64_t kTenSeconds = 383;
    using Run = MadeStream::Run;
    struct Case {
        const char* what;
        std::vector<Run> runs;
        size_t counted_runs;
        bool changes;
        uint64_t most_read;  // 0: no bound
    } cases[] = {
        {"ten hours, the Info header counting them", {{kTenHours}}, 1, false, 64 * kMiB},
        {"ten hours, a 48 kHz part at the end inside the count",
         {{kTenHours}, {kTenSeconds, true}},
         2,
         true,
         64 * kMiB},
        {"an hour counted by its header, a 48 kHz part joined after it",
         {{kTenHours / 10}, {kTenSeconds, true}},
         1,
         true,
         64 * kMiB},
        {"10 s counted, then a 4 GiB hole",
         {{kTenSeconds, false, 4096 * kMiB, true}},
         1,
         false,
         64 * kMiB},
        {"10 s without a header, then a 4 GiB hole",
         {{kTenSeconds, false, 4096 * kMiB, true}},
         0,
         false,
         64 * kMiB},
        {"10 s, 256 MB of zeros that read as data, then a 48 kHz part",
         {{kTenSeconds, false, 256 * kMiB}, {kTenSeconds, true}},
         1,
         true,
         0},
        {"a minute without a header, then a 48 kHz part",
         {{6 * kTenSeconds}, {kTenSeconds, true}},
         0,
         true,
         0},
        {"a minute without a header", {{6 * kTenSeconds}}, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MadeStream stream(c.runs, c.counted_runs);
        EXPECT_EQ(stream_format_changes(stream, StreamKind::Mpeg, 256 * 1024), c.changes);
        if (c.most_read > 0) {
            EXPECT_LT(stream.bytes_read(), c.most_read);
        }
    }
}

// The parts of a joined stream, where the web view plays each run of one format as a file of its
// own: their bytes, format and length, runs of one format with zeros or a hole between them as
// one part; a stream its Info header counts is not read through, nor is a hole.
TEST(StreamParts, RunsOfOneFormatAreParts) {
    constexpr uint64_t kMiB = 1 << 20;
    constexpr uint64_t kHour = 3600 * 44100 / 1152;
    constexpr uint64_t k44 = 417, k48 = 384;  // frame lengths at 128 kbit/s
    using Run = MadeStream::Run;
    struct Want {
        uint64_t start, end;
        uint32_t rate;
        uint64_t frames;
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        size_t counted_runs;
        std::vector<Want> parts;
        uint64_t most_read;  // 0: no bound
    } cases[] = {
        {"44.1 kHz, then 48 kHz",
         {{200}, {100, true}},
         0,
         {{0, 200 * k44, 44100, 200}, {200 * k44, 200 * k44 + 100 * k48, 48000, 100}},
         0},
        {"44.1, 48, then 44.1 kHz again",
         {{10}, {20, true}, {30}},
         0,
         {{0, 10 * k44, 44100, 10},
          {10 * k44, 10 * k44 + 20 * k48, 48000, 20},
          {10 * k44 + 20 * k48, 40 * k44 + 20 * k48, 44100, 30}},
         0},
        {"two runs of one rate with zeros between, then 48 kHz",
         {{50, false, 4096}, {50}, {10, true}},
         0,
         {{0, 100 * k44 + 4096, 44100, 100},
          {100 * k44 + 4096, 100 * k44 + 4096 + 10 * k48, 48000, 10}},
         0},
        {"an hour counted by its Info header, then 48 kHz",
         {{kHour}, {100, true}},
         1,
         {{0, kHour * k44, 44100, kHour}, {kHour * k44, kHour * k44 + 100 * k48, 48000, 100}},
         4 * kMiB},
        {"10 s, a 4 GiB hole, then 48 kHz",
         {{383, false, 4096 * kMiB, true}, {100, true}},
         0,
         {{0, 383 * k44, 44100, 383},
          {383 * k44 + 4096 * kMiB, 383 * k44 + 4096 * kMiB + 100 * k48, 48000, 100}},
         4 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MadeStream stream(c.runs, c.counted_runs);
        const auto parts = stream_parts(stream, StreamKind::Mpeg, 256 * 1024);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parts[i].start, c.parts[i].start);
            EXPECT_EQ(parts[i].end, c.parts[i].end);
            EXPECT_EQ(parts[i].codec, PartCodec::Mpeg);
            EXPECT_EQ(parts[i].sample_rate, c.parts[i].rate);
            EXPECT_EQ(parts[i].channels, 2u);
            EXPECT_EQ(parts[i].samples, c.parts[i].frames * 1152);
        }
        if (c.most_read > 0) {
            EXPECT_LT(stream.bytes_read(), c.most_read);
        }
    }
}

// The scan's walk is kept for a play: as long as the file's size and modification time are
// those the scan read, a play takes the scan's answer and walks nothing; a file written since is
// walked again.
TEST(FormatFindings, APlayGoesByWhatTheScanFound) {
    TempDir dir;
    const std::string mp3 = "-c:a libmp3lame -b:a 96k -id3v2_version 0";
    const std::string bare = encoded(dir, "b.mp3", 2, 44100, 2, mp3);
    const std::string at48 = encoded(dir, "r.mp3", 2, 48000, 2, mp3);
    const std::string changing = bare + at48;
    // The same size, one format: a plain file with zeros after its audio.
    const std::string plain = bare + std::string(changing.size() - bare.size(), '\0');

    struct Case {
        const char* what;
        const std::string& scanned;
        const std::string& written_later;
        bool scanned_changes;
    } cases[] = {
        {"a joined file scanned", changing, plain, true},
        {"a plain file scanned", plain, changing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / (std::string(c.what) + ".mp3");
        testing::write_bytes(file, c.scanned);
        scanner::ArtworkContext ctx(dir / "covers");
        scanner::read_song_file(file.string(), dir.path().string(), ctx);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);

        // Other bytes under the same size and time: the scan's finding holds, nothing is walked.
        testing::write_bytes(file, c.written_later);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(format_changes_of(file.string(), StreamKind::Mpeg), c.scanned_changes);
        if (c.scanned_changes) {
            // Its parts too, which a play of it is answered with: the file is not walked for them.
            const auto parts = stream_parts_of(file.string(), StreamKind::Mpeg);
            ASSERT_EQ(parts.size(), 2u);
            EXPECT_EQ(parts[0].end, bare.size());
            EXPECT_EQ(parts[1].start, bare.size());
            EXPECT_EQ(parts[1].end, changing.size());
            EXPECT_EQ(parts[1].sample_rate, 48000u);
        }

        // A new time: the file is walked again.
        const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
        EXPECT_EQ(format_changes_of(file.string(), StreamKind::Mpeg), !c.scanned_changes);
    }
}

}  // namespace
}  // namespace zunavo

namespace zunavo {
namespace {

// A file through its descriptor, with the bytes read counted.
class CountedFile final : public ByteSource {
  public:
    CountedFile(int fd, uint64_t size) : file_(fd, size) {}
    uint64_t size() const override { return file_.size(); }
    size_t read(uint64_t pos, uint8_t* out, size_t n) override {
        const size_t got = file_.read(pos, out, n);
        read_ += got;
        return got;
    }
    uint64_t next_data(uint64_t pos) override { return file_.next_data(pos); }
    uint64_t bytes_read() const { return read_; }

  private:
    FdSource file_;
    uint64_t read_ = 0;
};

// Whether the file system keeps space reserved with fallocate as unwritten extents, which
// FIEMAP tells.
bool keeps_unwritten_extents(const fs::path& folder) {
    const fs::path probe = folder / "reserve-probe";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool unwritten = false;
    if (::fallocate(fd, 0, 0, 1 << 20) == 0) {
        struct alignas(fiemap) {
            uint8_t bytes[sizeof(fiemap) + sizeof(fiemap_extent)];
        } buffer{};
        auto* map = reinterpret_cast<fiemap*>(buffer.bytes);
        map->fm_length = 1 << 20;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = 1;
        unwritten = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1 &&
                    (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0;
    }
    ::close(fd);
    fs::remove(probe);
    return unwritten;
}

// Space a download client reserves reads as zeros, though the file system calls it data: the
// walk steps over it without reading it, and still finds what was written in it or after it.
TEST(StreamFormatChanges, SpaceReservedAndNeverWrittenIsNotRead) {
    TempDir dir;
    if (!keeps_unwritten_extents(dir.path()))
        GTEST_SKIP() << "the file system does not tell reserved space from written";
    constexpr uint64_t kMiB = 1 << 20;
    const fs::path first = dir / "first.mp3", second = dir / "second.mp3";
    ASSERT_NO_FATAL_FAILURE(testing::make_audio(
        first, {}, "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0", "sine=d=10"));
    ASSERT_NO_FATAL_FAILURE(testing::make_audio(
        second, {}, "-c:a libmp3lame -b:a 128k -ar 48000 -id3v2_version 0 -write_xing 0",
        "sine=d=10"));
    const std::string head = testing::read_file(first), tail = testing::read_file(second);
    struct Case {
        const char* what;
        uint64_t reserved;  // bytes reserved after the first part
        bool tail_inside;   // the 48 kHz part written at the end of the reserved space
        bool tail_after;    // the 48 kHz part written after the reserved space
        bool changes;
        uint64_t most_read;  // 0: no bound
    } cases[] = {
        {"10 s, then 256 MB reserved", 256 * kMiB, false, false, false, 4 * kMiB},
        {"10 s, 256 MB reserved, then a 48 kHz part", 256 * kMiB, false, true, true, 4 * kMiB},
        {"10 s, then a 48 kHz part written at the end of 256 MB reserved", 256 * kMiB, true, false,
         true, 4 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path song = dir / "song.mp3";
        testing::write_bytes(song, head);
        const int fd = ::open(song.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const off_t end = static_cast<off_t>(head.size() + c.reserved);
        ASSERT_EQ(
            ::fallocate(fd, 0, static_cast<off_t>(head.size()), static_cast<off_t>(c.reserved)), 0);
        if (c.tail_inside) {
            ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), end - off_t(tail.size())),
                      ssize_t(tail.size()));
        }
        if (c.tail_after) {
            ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), end), ssize_t(tail.size()));
        }
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        CountedFile file(fd, static_cast<uint64_t>(st.st_size));
        EXPECT_EQ(stream_format_changes(file, StreamKind::Mpeg, 256 * 1024), c.changes);
        EXPECT_LT(file.bytes_read(), c.most_read) << "bytes read";
        ::close(fd);
        fs::remove(song);
    }
}

}  // namespace
}  // namespace zunavo

namespace zunavo {
namespace {

// The scan of a joined MP3 reads it once: its length, whether it changes format and the parts a
// play is answered with all come from one walk, and the parts are those a play's own walk finds.
TEST(FormatFindings, TheScanReadsAJoinedFileOnce) {
    TempDir dir;
    const std::string mp3 = "-c:a libmp3lame -b:a 128k";
    const std::string plain = mp3 + " -id3v2_version 0 -write_xing 0";
    struct Case {
        const char* what;
        std::string first, second;
    } cases[] = {
        {"stereo then mono, each with its tag and Info header",
         encoded(dir, "s.mp3", 40, 44100, 2, mp3), encoded(dir, "m.mp3", 40, 44100, 1, mp3)},
        {"44.1 kHz then 48 kHz, no headers", encoded(dir, "a.mp3", 40, 44100, 2, plain),
         encoded(dir, "b.mp3", 40, 48000, 2, plain)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = joined(dir, "joined.mp3", c.first, c.second);
        const uint64_t size = c.first.size() + c.second.size();
        scanner::ArtworkContext ctx(dir / "covers");
        const uint64_t before = testing::process_bytes_read();
        const auto song = scanner::read_song_file(file.string(), dir.path().string(), ctx);
        const uint64_t read = testing::process_bytes_read() - before;
        // A walk reads a little before where it last stopped now and then, and the tag reader
        // looks at the start and end (a few hundred KB): well below a second reading of the file.
        EXPECT_LT(read, size + size / 2) << "bytes read of " << size;
        EXPECT_NEAR(song.duration, 80.0, 0.2);

        // The parts the scan kept are those a walk made for a play finds.
        auto opened = ReadOnlyFile::open(file.string());
        ASSERT_TRUE(opened);
        FdSource source(opened->fd(), opened->size());
        const auto walked = stream_parts(source, StreamKind::Mpeg, 256 * 1024);
        ASSERT_EQ(walked.size(), 2u);
        EXPECT_EQ(stream_parts_of(file.string(), StreamKind::Mpeg), walked);
        fs::remove(file);
    }
}

}  // namespace
}  // namespace zunavo
