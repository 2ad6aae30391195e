// Ogg files whose comment is huge decode as the same file with a small comment would, reading the
// file about once, in memory that does not grow with the comment: whatever the pages the comment
// is laid out on, and in whichever link of a chain it is.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "audio/loudness.h"
#include "audio/mp4_codecs.h"
#include "audio/playback_copy.h"
#include "core/file_read.h"
#include "formats/byte_window.h"
#include "formats/limits.h"
#include "formats/ogg_pages.h"
#include "formats/ogg_slim_view.h"
#include "support/hostile_files.h"
#include "support/make_audio.h"
#include "support/temp_dir.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// ---- Ogg files laid out by hand ---------------------------------------------------------------

std::string le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

uint32_t le32_at(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string checksummed(std::string page) {
    std::memset(page.data() + 22, 0, 4);
    const uint32_t crc =
        formats::ogg_checksum(0, reinterpret_cast<const uint8_t*>(page.data()), page.size());
    page.replace(22, 4, le32(crc));
    return page;
}

// One stream of an Ogg file: its header packets, and the pages after them as they are.
struct OggStream {
    std::vector<std::string> headers;
    std::vector<std::string> audio_pages;
};

OggStream split_stream(const std::string& b) {
    std::vector<std::string> packets(1);
    OggStream s;
    size_t wanted = 3;  // Vorbis; Opus has two, Ogg FLAC says how many
    for (size_t at = 0; at + 27 <= b.size();) {
        const size_t segments = uint8_t(b[at + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += uint8_t(b[at + 27 + i]);
        const size_t end = at + 27 + segments + body;
        if (s.headers.size() >= wanted) {
            s.audio_pages.push_back(b.substr(at, end - at));
        } else {
            size_t data = at + 27 + segments;
            for (size_t i = 0; i < segments; ++i) {
                const size_t lacing = uint8_t(b[at + 27 + i]);
                packets.back() += b.substr(data, lacing);
                data += lacing;
                if (lacing < 255) {
                    s.headers.push_back(packets.back());
                    packets.emplace_back();
                    if (s.headers.size() == 1 && s.headers[0].compare(0, 8, "OpusHead") == 0)
                        wanted = 2;
                    if (s.headers.size() == 1 && s.headers[0].compare(0, 5,
                                                                      "\x7F"
                                                                      "FLAC") == 0)
                        wanted = 1 + (uint8_t(s.headers[0][7]) << 8 | uint8_t(s.headers[0][8]));
                }
            }
        }
        at = end;
    }
    return s;
}

// The comment packet (the second) with one more comment of `bytes`.
void grow_comment(OggStream& s, uint64_t bytes) {
    std::string& c = s.headers.at(1);
    const std::string added = "COMMENT=" + std::string(bytes, 'c');
    if (c[0] == 3 || c.compare(0, 8, "OpusTags") == 0) {  // Vorbis, Opus
        const size_t magic = c[0] == 3 ? 7 : 8;
        const size_t count_at = magic + 4 + le32_at(c, magic);
        const size_t end = magic == 7 ? c.size() - 1 : c.size();  // Vorbis: the framing bit
        c.insert(end, le32(uint32_t(added.size())) + added);
        c.replace(count_at, 4, le32(le32_at(c, count_at) + 1));
    } else {  // an Ogg FLAC comment block, its length in its header
        c.insert(c.size(), le32(uint32_t(added.size())) + added);
        const size_t count_at = 4 + 4 + le32_at(c, 4);
        c.replace(count_at, 4, le32(le32_at(c, count_at) + 1));
        const uint32_t length = uint32_t(c.size() - 4);
        c[1] = char(length >> 16);
        c[2] = char(length >> 8);
        c[3] = char(length);
    }
}

// An Ogg FLAC stream with one more metadata block after its others: a picture block of `bytes`
// (not a valid picture; the decoder does not look at it).
void add_flac_picture(OggStream& s, uint64_t bytes) {
    std::string& last = s.headers.back();
    last[0] = char(uint8_t(last[0]) & 0x7F);
    s.headers.push_back(std::string{char(0x86), char(bytes >> 16), char(bytes >> 8), char(bytes)} +
                        std::string(bytes, 'p'));
    std::string& first = s.headers.front();
    const uint32_t count = (uint8_t(first[7]) << 8 | uint8_t(first[8])) + 1;
    first[7] = char(count >> 8);
    first[8] = char(count);
}

struct Layout {
    size_t segments_per_page = 255;     // the most lacing values on one header page
    bool comment_shares_setup = false;  // the comment and the packets after it run on
    uint32_t serial = 1;
};

// The stream as pages: the first packet on a page of its own, the other header packets from the
// next page on (each on pages of its own, or one run with the comment), then the audio pages with
// their serial and sequence numbers made to follow.
std::string lay_out(const OggStream& s, const Layout& layout) {
    std::string out;
    uint32_t sequence = 0;
    const std::string serial = le32(layout.serial);
    const auto page = [&](uint8_t flags, const std::string& lacing, const std::string& body) {
        out +=
            checksummed("OggS" + std::string(1, '\0') + char(flags) + std::string(8, '\0') +
                        serial + le32(sequence++) + le32(0) + char(lacing.size()) + lacing + body);
    };
    const auto run = [&](const std::vector<std::string>& packets) {
        std::string lacing_all, data;
        for (const auto& p : packets) {
            lacing_all += std::string(p.size() / 255, char(255)) + char(p.size() % 255);
            data += p;
        }
        bool continued = false;
        for (size_t at = 0, body_at = 0; at < lacing_all.size();) {
            const std::string lacing = lacing_all.substr(at, layout.segments_per_page);
            size_t body = 0;
            for (char v : lacing) body += uint8_t(v);
            page(continued ? 1 : 0, lacing, data.substr(body_at, body));
            continued = uint8_t(lacing.back()) == 255;
            at += lacing.size();
            body_at += body;
        }
    };
    page(2, std::string(1, char(s.headers[0].size())), s.headers[0]);
    const std::vector<std::string> rest(s.headers.begin() + 1, s.headers.end());
    if (layout.comment_shares_setup) {
        run(rest);
    } else {
        for (const auto& p : rest) run({p});
    }
    for (std::string p : s.audio_pages) {
        p.replace(14, 4, serial);
        p.replace(18, 4, le32(sequence++));
        out += checksummed(p);
    }
    return out;
}

void write_bytes(const fs::path& p, const std::string& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << b;
}

// A 2 s tone in Ogg of the codec ffmpeg is given.
OggStream seed_stream(const TempDir& t, const std::string& codec) {
    const fs::path seed = t / ("seed " + codec + ".ogg");
    if (!fs::exists(seed))
        testing::make_audio(seed, {{"title", "Seed"}}, "-c:a " + codec + " -f ogg",
                            "sine=f=440:d=2");
    return split_stream(testing::read_file(seed));
}

struct Decoded {
    std::string error;
    std::vector<std::pair<uint32_t, uint32_t>> specs;  // rate and channel mask, once per change
    std::vector<float> samples;
};

Decoded decode_whole(const std::function<Status(const SampleSink&)>& decode) {
    Decoded d;
    const Status st = decode([&d](const PacketSpec& spec, std::span<const float> s) {
        if (d.specs.empty() || d.specs.back() != std::pair{spec.sample_rate, spec.channel_mask})
            d.specs.emplace_back(spec.sample_rate, spec.channel_mask);
        d.samples.insert(d.samples.end(), s.begin(), s.end());
        return Status();
    });
    if (!st) d.error = st.error().text();
    return d;
}

Decoded decode_file(const std::string& path) {
    return decode_whole([&](const SampleSink& sink) { return decode_audio_file(path, sink); });
}

// ---- The view, on its own --------------------------------------------------------------------

struct ShapeCase {
    std::string name;
    std::string codec;
    Layout layout;
    uint64_t comment = 300 * 1024;
    bool second_link = false;  // the huge comment in the second link of a chain
    size_t cut_at = 0;         // the file cut here (within the comment), when not 0
    uint64_t picture = 0;      // Ogg FLAC: a picture block of this size after the comment
};

// Every page of the bytes, walked by their lengths: each whole, with a sound checksum.
void expect_sound_pages(const std::string& bytes) {
    formats::ReadAtSource source(bytes.size(), [&](uint64_t pos, uint8_t* out, size_t n) {
        const size_t got = pos < bytes.size() ? std::min<size_t>(n, bytes.size() - pos) : 0;
        std::memcpy(out, bytes.data() + pos, got);
        return got;
    });
    for (uint64_t at = 0; at < bytes.size();) {
        const auto page = formats::read_ogg_page(source, at);
        ASSERT_TRUE(page && page->measured) << "no page at " << at;
        ASSERT_TRUE(formats::ogg_page_sound(source, *page)) << "a damaged page at " << at;
        at = page->end();
    }
}

// The pages of the view are sound, it holds the audio pages as they were, and it decodes as the
// file with a small comment does, whether the comment runs on its own pages of full lacing
// tables, on thousands of small pages, shares its last page with the setup header, is cut short,
// or is in a chain's second link.
TEST(OggSlimView, DecodesAsTheFileWithASmallComment) {
    const std::vector<ShapeCase> cases = {
        {"Vorbis, full pages", "libvorbis", {}},
        {"Vorbis, thousands of small pages", "libvorbis", {4}, 3 * kMiB},
        {"Vorbis, comment and setup on one page", "libvorbis", {255, true}},
        {"Vorbis, small pages shared with the setup", "libvorbis", {7, true}},
        {"Opus", "libopus", {}},
        {"Ogg FLAC", "flac", {}},
        {"Ogg FLAC, a huge picture after a small comment", "flac", {}, 10, false, 0, 300 * 1024},
        {"Vorbis, the second link's comment", "libvorbis", {}, 300 * 1024, true},
        {"Vorbis, cut within the comment", "libvorbis", {}, 300 * 1024, false, 200 * 1024},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OggStream stream = seed_stream(t, c.codec);
        ASSERT_FALSE(stream.audio_pages.empty());
        Layout first = c.layout;
        first.serial = 7;
        const std::string plain =
            (c.second_link ? lay_out(stream, first) : "") + lay_out(stream, c.layout);
        grow_comment(stream, c.comment);
        if (c.picture != 0) add_flac_picture(stream, c.picture);
        std::string grown =
            (c.second_link ? lay_out(stream, first) : "") + lay_out(stream, c.layout);
        if (c.cut_at != 0) grown.resize(c.cut_at);
        const fs::path plain_file = t / "plain.ogg";
        const fs::path grown_file = t / "grown.ogg";
        write_bytes(plain_file, plain);
        write_bytes(grown_file, grown);

        auto file = ReadOnlyFile::open(grown_file.string());
        ASSERT_TRUE(file);
        formats::FdSource source(file->fd(), file->size());
        const auto view = formats::OggSlimView::plan(source, 64 * 1024);
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->changed());
        EXPECT_LT(view->size(), grown.size() - (c.comment + c.picture) / 2)
            << "the comment is left out";
        std::string seen(view->size(), '\0');
        ASSERT_EQ(view->read(source, 0, reinterpret_cast<uint8_t*>(seen.data()), seen.size()),
                  seen.size());
        ASSERT_NO_FATAL_FAILURE(expect_sound_pages(seen));
        const fs::path seen_file = t / "seen.ogg";
        write_bytes(seen_file, seen);

        if (c.cut_at != 0) {
            // The cut comment: the view ends where the stream's headers stop, as the file does.
            const Decoded whole = decode_file(grown_file.string());
            const Decoded slim = decode_file(seen_file.string());
            EXPECT_EQ(slim.error, whole.error);
            EXPECT_EQ(slim.samples.size(), whole.samples.size());
            continue;
        }
        // The audio pages pass as they were: granule positions, serials and sequence numbers.
        size_t audio = 0;
        for (const auto& p : stream.audio_pages) audio += p.size();
        EXPECT_TRUE(seen.ends_with(grown.substr(grown.size() - audio)));
        const Decoded expected = decode_file(plain_file.string());
        ASSERT_EQ(expected.error, "");
        ASSERT_FALSE(expected.samples.empty());
        const Decoded slim = decode_file(seen_file.string());
        EXPECT_EQ(slim.error, "");
        EXPECT_EQ(slim.specs, expected.specs);
        EXPECT_TRUE(slim.samples == expected.samples) << "the decoded samples differ";
    }
}

// ---- The roads into a file, each in a process of its own --------------------------------------

// Takes one road into the file named by the probe's argument ("road\tfile\tfolder") and prints
// what it answered (RESULT) and how many bytes it read (READ).
TEST(OggSlimProbe, TakeOneRoad) {
    const std::string arg = testing::probe_arg();
    if (arg.empty()) GTEST_SKIP() << "run by OggSlimRoads, in a process of its own";
    std::istringstream in(arg);
    std::string road, file, folder;
    std::getline(in, road, '\t');
    std::getline(in, file, '\t');
    std::getline(in, folder, '\t');
    const uint64_t before = testing::process_bytes_read();
    std::string result;
    if (road == "play") {
        const auto copy = transcode_for_playback(file, folder);
        result = copy ? testing::read_file(*copy).substr(44) : "!" + copy.error().text();
    } else if (road == "parts") {
        const auto parts = playback_parts(file, folder);
        if (!parts) result = "!" + parts.error().text();
        for (const auto& p : parts ? *parts : std::vector<PlaybackPart>{})
            result += p.path == file ? "own;" : testing::read_file(p.path).substr(44);
    } else if (road == "loudness") {
        const auto l = analyze_loudness(file);
        result = l ? std::to_string(l->loudness) + " " + std::to_string(l->peak)
                   : "!" + l.error().text();
    } else if (road == "codecs") {
        const auto codecs = track_codecs_of(file);
        if (!codecs) result = "!" + codecs.error().text();
        for (auto codec : codecs ? *codecs : std::vector<TrackCodec>{})
            result += std::to_string(static_cast<int>(codec));
    }
    const uint64_t read = testing::process_bytes_read() - before;
    std::cout << "RESULT\t" << std::hash<std::string>{}(result) << '\t' << result.substr(0, 80)
              << std::endl;
    std::cout << "READ\t" << read << std::endl;
    testing::print_probe_peak();
}

struct RoadCase {
    std::string name;
    std::string road;
    std::string first_codec;  // a chain's first link, when not empty
    // What the road may hold at its peak beyond what it holds for a small comment: the decoder
    // none of the comment, give or take what a busy machine's timing moves the decoder's and the
    // sanitizer's peaks by (up to about 11 MiB seen), a sixth of the comment that one copy of it
    // would add; the tag reader that looks for ReplayGain values the comment as far as the text
    // bound, a few times over.
    uint64_t held = 16 * kMiB;
};

// Each road (a play's copy, a chain link's copy, the loudness analysis, the codec probe) answers
// a Vorbis file with a 60 MB comment as it answers the same file with a small one, reading the
// file at most about once and holding no more than a bounded part of the comment in memory.
TEST(OggSlimRoads, HugeCommentIsReadOnceInBoundedMemory) {
    const std::vector<RoadCase> cases = {
        {"a play's copy", "play", ""},
        {"a chain link's copy", "parts", "libopus"},
        {"the loudness analysis", "loudness", "", 3 * formats::limits::kMaxText},
        {"the codec probe", "codecs", ""},
    };
    constexpr uint64_t kComment = 60 * kMiB;
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OggStream vorbis = seed_stream(t, "libvorbis");
        std::string first;
        if (!c.first_codec.empty()) {
            Layout l;
            l.serial = 9;
            first = lay_out(seed_stream(t, c.first_codec), l);
        }
        const fs::path plain = t / (c.road + " plain.ogg");
        const fs::path grown = t / (c.road + " grown.ogg");
        write_bytes(plain, first + lay_out(vorbis, {}));
        grow_comment(vorbis, kComment);
        write_bytes(grown, first + lay_out(vorbis, {}));
        const uint64_t size = fs::file_size(grown);

        const auto take = [&](const fs::path& file) {
            return testing::run_probe(
                "OggSlimProbe.TakeOneRoad",
                c.road + "\t" + file.string() + "\t" + (t / (c.road + " copies")).string());
        };
        const testing::ProbeRun small = take(plain);
        const testing::ProbeRun huge = take(grown);
        ASSERT_TRUE(small.exited && huge.exited) << small.out << huge.out;
        const std::string answer = testing::probe_line(huge.out, "RESULT");
        ASSERT_FALSE(answer.empty()) << huge.out;
        EXPECT_EQ(answer.find("\t!"), std::string::npos) << answer;
        EXPECT_EQ(answer, testing::probe_line(small.out, "RESULT"))
            << "answered as the small comment is";
        const uint64_t read = std::stoull(testing::probe_line(huge.out, "READ"));
        EXPECT_LT(read, size + size / 2) << "bytes read of a file of " << size;
        if (testing::kCostBoundsHold)
            EXPECT_LT(huge.peak_rss_bytes, small.peak_rss_bytes + c.held)
                << "peak memory, against " << small.peak_rss_bytes << " with a small comment";
    }
}

}  // namespace
}  // namespace zunavo
