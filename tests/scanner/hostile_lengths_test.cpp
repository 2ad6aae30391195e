// Files made to cost a careless reader its time, or whose headers claim more than they hold: each
// length reader takes time that grows with the bytes it reads (the bound below is far above a
// linear reading and far below a quadratic one, also on a busy machine under the sanitizers),
// and gives the length that plays.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "audio/decode.h"
#include "scanner/chunk_walk.h"
#include "scanner/frame_walk.h"
#include "scanner/mp4_walk.h"
#include "scanner/ogg_walk.h"
#include "scanner/song_file.h"
#include "scanner/song_reader.h"
#include "scanner_fixtures.h"

namespace zunavo::scanner {
namespace {

using zunavo::testing::make_audio;
using zunavo::testing::TempDir;
using zunavo::testing::write_file;
namespace fs = std::filesystem;

constexpr double kCpuBound = 3.0;  // seconds

// The processor time this thread has used, in seconds.
double thread_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor time `fn` takes on this thread.
double cpu_seconds_of(const std::function<void()>& fn) {
    const double before = thread_cpu_seconds();
    fn();
    return thread_cpu_seconds() - before;
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// ---- Ogg ----

uint32_t ogg_crc(const std::string& page) {
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// One Ogg page holding `packet` (under 255 bytes; none for an empty page).
std::string ogg_page(uint32_t serial, uint32_t sequence, uint8_t flags, const std::string& packet) {
    std::string page = "OggS";
    page += '\0';
    page += char(flags);
    page += std::string(8, '\0');  // granule position 0
    page += le32(serial) + le32(sequence) + std::string(4, '\0');
    if (packet.empty()) {
        page += '\0';
    } else {
        page += '\1';
        page += char(packet.size());
    }
    page += packet;
    const uint32_t crc = ogg_crc(page);
    page.replace(22, 4, le32(crc));
    return page;
}

// A Vorbis identification packet: 44.1 kHz, stereo.
std::string vorbis_identification() {
    return std::string("\x01vorbis", 7) + le32(0) + '\2' + le32(44100) + le32(0) + le32(128000) +
           le32(0) + "\xB8\x01";
}

// `bytes` of pages that each begin a stream, then as many of empty pages of one other stream.
std::string ogg_begin_then_empty_pages(size_t bytes) {
    std::string out;
    for (uint32_t serial = 1000; out.size() < bytes / 2; ++serial)
        out += ogg_page(serial, 0, 0x02, vorbis_identification());
    const std::string empty = ogg_page(7, 1, 0, "");
    while (out.size() < bytes) out += empty;
    return out;
}

// ---- MP4 ----

std::string box(const std::string& type, const std::string& body) {
    return be32(static_cast<uint32_t>(8 + body.size())) + type + body;
}

std::string full_box(const std::string& type, const std::string& body) {
    return box(type, std::string(4, '\0') + body);
}

// An M4A file cut short, whose one chunk of 2^32-1 one-byte samples at 44.1 kHz starts right
// after the media data's header: `size` bytes in all.
std::string m4a_of_endless_samples(size_t size) {
    constexpr uint32_t kMany = 0xFFFFFFFF;
    const auto moov_with = [&](uint32_t chunk_at) {
        const std::string stbl = box(
            "stbl", full_box("stsd", be32(0)) + full_box("stts", be32(1) + be32(kMany) + be32(1)) +
                        full_box("stsc", be32(1) + be32(1) + be32(kMany) + be32(1)) +
                        full_box("stsz", be32(1) + be32(kMany)) +
                        full_box("stco", be32(1) + be32(chunk_at)));
        const std::string mdhd =
            full_box("mdhd", be32(0) + be32(0) + be32(44100) + be32(kMany) + be32(0));
        const std::string hdlr =
            full_box("hdlr", be32(0) + "soun" + std::string(12, '\0') + std::string("snd\0", 4));
        return box("moov", box("trak", box("mdia", mdhd + hdlr + box("minf", stbl))));
    };
    const std::string ftyp = box("ftyp", "M4A " + be32(0) + "M4A mp42isom");
    const size_t data_at = ftyp.size() + moov_with(0).size() + 8;
    std::string out = ftyp + moov_with(static_cast<uint32_t>(data_at)) + be32(0xFFFFFF00) + "mdat";
    out.resize(size, '\x55');
    return out;
}

// ---- FLAC and MPEG audio ----

// The first frame header of a FLAC file (after its metadata), with its checksum byte.
std::string first_flac_frame_header(const std::string& flac) {
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= flac.size();) {
        last = (uint8_t(flac[at]) & 0x80) != 0;
        at += 4 + ((size_t{uint8_t(flac[at + 1])} << 16) | (size_t{uint8_t(flac[at + 2])} << 8) |
                   uint8_t(flac[at + 3]));
    }
    // The header ends with a CRC-8 (polynomial 7) of the bytes before it.
    for (size_t n = 5; n < 16 && at + n < flac.size(); ++n) {
        uint8_t crc = 0;
        for (size_t i = 0; i < n; ++i) {
            crc ^= uint8_t(flac[at + i]);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 7 : crc << 1);
        }
        if (crc == uint8_t(flac[at + n])) return flac.substr(at, n + 1);
    }
    return {};
}

uint8_t flac_crc8(std::string_view bytes) {
    uint8_t crc = 0;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 7 : crc << 1);
    }
    return crc;
}

// A FLAC file's metadata and then `count` frame headers alone, each right after the other: the
// file's first header numbered 0, 1, 2, ... when `rising`, else copies of it. `total`, when
// given, replaces the stream information's count of samples.
std::string flac_headers_only(const std::string& flac, size_t count, bool rising,
                              std::optional<uint64_t> total = std::nullopt) {
    const std::string header = first_flac_frame_header(flac);
    if (header.size() < 6) return "x";
    const size_t audio = flac.find(header);
    std::string out = flac.substr(0, audio);
    if (total)
        for (int i = 0; i < 5; ++i) {
            const auto byte = static_cast<uint8_t>(*total >> (8 * (4 - i)));
            out[21 + i] =
                static_cast<char>(i == 0 ? (uint8_t(out[21]) & 0xF0) | (byte & 15) : byte);
        }
    // The frame number is coded as UTF-8 is; the header's first number is 0, one byte.
    const auto utf8 = [](size_t n) {
        std::string u;
        if (n < 0x80) {
            u += static_cast<char>(n);
        } else if (n < 0x800) {
            u += static_cast<char>(0xC0 | (n >> 6));
            u += static_cast<char>(0x80 | (n & 63));
        } else if (n < 0x10000) {
            u += static_cast<char>(0xE0 | (n >> 12));
            u += static_cast<char>(0x80 | ((n >> 6) & 63));
            u += static_cast<char>(0x80 | (n & 63));
        } else {
            u += static_cast<char>(0xF0 | (n >> 18));
            u += static_cast<char>(0x80 | ((n >> 12) & 63));
            u += static_cast<char>(0x80 | ((n >> 6) & 63));
            u += static_cast<char>(0x80 | (n & 63));
        }
        return u;
    };
    const std::string before = header.substr(0, 4);
    const std::string after = header.substr(5, header.size() - 6);
    for (size_t i = 0; i < count; ++i) {
        if (!rising) {
            out += header;
            continue;
        }
        const std::string h = before + utf8(i) + after;
        out += h;
        out += static_cast<char>(flac_crc8(h));
    }
    return out;
}

// The offsets of the MPEG-1 Layer III frames of an MP3 file, in order, from its first.
std::vector<size_t> mp3_frames(const std::string& mp3) {
    static constexpr int kKbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                    112, 128, 160, 192, 224, 256, 320};
    const auto length = [&](size_t at) -> size_t {
        if (at + 4 > mp3.size() || uint8_t(mp3[at]) != 0xFF ||
            (uint8_t(mp3[at + 1]) & 0xFE) != 0xFA)
            return 0;
        const int index = uint8_t(mp3[at + 2]) >> 4;
        if (index == 0 || index == 15 || ((uint8_t(mp3[at + 2]) >> 2) & 3) != 0) return 0;
        return 144 * kKbps[index] * 1000 / 44100 + ((uint8_t(mp3[at + 2]) >> 1) & 1);
    };
    size_t at = 0;
    if (mp3.compare(0, 3, "ID3") == 0)
        at = 10 + ((size_t{uint8_t(mp3[6])} << 21) | (size_t{uint8_t(mp3[7])} << 14) |
                   (size_t{uint8_t(mp3[8])} << 7) | uint8_t(mp3[9]));
    while (at < mp3.size() && length(at) == 0) ++at;
    std::vector<size_t> frames;
    for (size_t n; (n = length(at)) > 0 && at + n <= mp3.size(); at += n) frames.push_back(at);
    return frames;
}

// ADTS frames that are their 7-byte header alone (AAC LC, 44.1 kHz, stereo), `bytes` of them.
std::string empty_adts_frames(size_t bytes) {
    const std::string header("\xFF\xF1\x50\x80\x00\xFF\xFC", 7);  // length 7
    std::string out;
    out.reserve(bytes);
    while (out.size() + header.size() <= bytes) out += header;
    return out;
}

struct Fixtures {
    TempDir t;
    fs::path flac, vbr_mp3, xing_mp3, fast_m4a, m4a, vorbis, adts, ogg_flac, wav;

    Fixtures() {
        const std::string tone = "aevalsrc=0.4*sin(2*PI*440*t)+0.1*random(0):d=8:s=44100";
        flac = t / "src" / "a.flac";
        vbr_mp3 = t / "src" / "vbr.mp3";
        xing_mp3 = t / "src" / "xing.mp3";
        fast_m4a = t / "src" / "fast.m4a";
        m4a = t / "src" / "a.m4a";
        vorbis = t / "src" / "a.ogg";
        adts = t / "src" / "a.aac";
        ogg_flac = t / "src" / "flac.ogg";
        wav = t / "src" / "a.wav";
        make_audio(flac, {}, "-ac 2 -c:a flac", tone);
        make_audio(vbr_mp3, {}, "-ac 2 -c:a libmp3lame -q:a 2 -write_xing 0", tone);
        make_audio(xing_mp3, {}, "-ac 2 -c:a libmp3lame -q:a 2", tone);
        make_audio(fast_m4a, {}, "-ac 2 -c:a aac -b:a 128k -movflags +faststart", tone);
        make_audio(m4a, {}, "-ac 2 -c:a aac -b:a 128k", tone);
        make_audio(vorbis, {}, "-ac 2 -c:a libvorbis", tone);
        make_audio(adts, {}, "-ac 2 -c:a aac -b:a 128k", tone);
        make_audio(ogg_flac, {}, "-ac 2 -c:a flac", tone);
        make_audio(wav, {}, "-ac 2 -c:a pcm_s16le", tone);
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// The file `bytes` with its second half made zeros, as a download client leaves a file whose
// space it reserved.
std::string second_half_zeros(std::string bytes) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end(), '\0');
    return bytes;
}

// An MP3 without a Xing header, with junk holding "ID3" and bytes that cannot be a tag's header
// (version 0xFF, a size past the file's end) between two frames half way.
std::string id3_in_junk(const std::string& mp3) {
    const auto frames = mp3_frames(mp3);
    const size_t at = frames.empty() ? 0 : frames[frames.size() / 2];
    const std::string junk = std::string(20, '\0') +
                             std::string("ID3\xFF\xFF\x00\x7F\x7F\x7F\x7F", 10) +
                             std::string(20, '\0');
    return mp3.substr(0, at) + junk + mp3.substr(at);
}

// The MP4 file `bytes` with its sound track's time scale multiplied by 383.
std::string damaged_time_scale(std::string bytes) {
    const size_t mdhd = bytes.find("mdhd");
    if (mdhd == std::string::npos) return bytes;
    const size_t at = mdhd + 4 + (bytes[mdhd + 4] == 1 ? 20 : 12);
    const uint32_t scale = (uint32_t{uint8_t(bytes[at])} << 24) |
                           (uint32_t{uint8_t(bytes[at + 1])} << 16) |
                           (uint32_t{uint8_t(bytes[at + 2])} << 8) | uint8_t(bytes[at + 3]);
    bytes.replace(at, 4, be32(scale * 383));
    return bytes;
}

// The WAV file `wav` with a chunk of odd size written without the pad byte that should even it,
// as some writers leave it, before its other chunks.
std::string odd_chunk_without_pad(const std::string& wav) {
    return wav.substr(0, 12) + "note" + le32(3) + "abc" + wav.substr(12);
}

// The seconds of 16-bit stereo 44.1 kHz sound the data chunk of `wav` holds, by its header.
double wav_data_seconds(const std::string& wav) {
    const size_t data = wav.find("data");
    if (data == std::string::npos || data + 8 > wav.size()) return 0;
    uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | uint8_t(wav[data + 4 + static_cast<size_t>(i)]);
    return size / (44100.0 * 4);
}

struct LengthCase {
    const char* name;
    std::function<std::string()> bytes;
    // The walker the case is for, run on the file alone, and what it answers.
    std::function<std::optional<double>(SongFile&)> walker;
    std::optional<double> walked;
    // Whether read_song_file is run too; the length it stores is `stored`, or, when that is
    // nothing, what the file decodes to (within 5 %).
    bool read_too = false;
    std::optional<double> stored = std::nullopt;
};

TEST(HostileLengths, EachReaderIsLinearAndGivesWhatPlays) {
    auto& f = fixtures();
    const auto ogg = [](SongFile& s) { return chained_ogg_seconds(s); };
    const auto mp4 = [](SongFile& s) { return mp4_seconds_held(s); };
    const auto flac = [](SongFile& s) { return flac_seconds_held(s); };
    const auto mp3 = [](SongFile& s) { return mp3_duration_by_frames(s); };
    const auto adts = [](SongFile& s) { return adts_duration_by_frames(s); };
    // The seconds of 16-bit stereo 44.1 kHz sound in the data chunk the chunk walk finds.
    const auto wav_data = [](SongFile& s) -> std::optional<double> {
        const auto chunk = find_chunk(s, {"data"});
        if (!chunk) return std::nullopt;
        return static_cast<double>(chunk->size) / (44100.0 * 4);
    };
    // The M4A's samples: one byte each at 44.1 kHz, from the end of its media data header on.
    const std::string endless = m4a_of_endless_samples(78 * 1024);
    const double endless_held =
        static_cast<double>(endless.size() - (endless.find("mdat") + 4)) / 44100;

    const LengthCase cases[] = {
        {"pages beginning streams, then empty pages.ogg",
         [] { return ogg_begin_then_empty_pages(4 << 20); }, ogg, 0.0},
        {"2^32-1 one-byte samples, cut.m4a", [&] { return endless; }, mp4, endless_held},
        {"1 MiB of copies of the first frame header.flac",
         [&] {
             const std::string bytes = file_bytes(f.flac);
             const std::string header = first_flac_frame_header(bytes);
             std::string out = bytes;
             while (out.size() < bytes.size() + (1 << 20)) out += header.empty() ? "x" : header;
             return out;
         },
         flac, std::nullopt, true, 8.0},
        // Headers that follow one another hold no sound, whatever the stream information says
        // (a billion samples: 6 h 18 min at 44.1 kHz); the file plays nothing.
        {"frame headers only, rising numbers.flac",
         [&] { return flac_headers_only(file_bytes(f.flac), 60000, true); }, flac, 0.0, true, 0.0},
        {"frame headers only, rising numbers, a long stream told.flac",
         [&] { return flac_headers_only(file_bytes(f.flac), 400000, true, 1'000'000'000); }, flac,
         0.0, true, 0.0},
        {"copies of the first frame header only, a long stream told.flac",
         [&] { return flac_headers_only(file_bytes(f.flac), 450000, false, 1'000'000'000); }, flac,
         0.0, true, 0.0},
        {"8 MB of MPEG frame syncs.mp3",
         [] {
             std::string out;
             for (int i = 0; i < 2 << 20; ++i) out += "\xFF\xFB\x90\x64";
             return out;
         },
         mp3, std::nullopt},
        {"1 MB of empty ADTS frames.aac", [] { return empty_adts_frames(1 << 20); }, adts, 0.0,
         true, 0.0},
        {"zero-filled second half, Xing header.mp3",
         [&] { return second_half_zeros(file_bytes(f.xing_mp3)); }, nullptr, std::nullopt, true},
        {"zero-filled second half, index first.m4a",
         [&] { return second_half_zeros(file_bytes(f.fast_m4a)); }, nullptr, std::nullopt, true},
        {"junk holding ID3 between frames.mp3", [&] { return id3_in_junk(file_bytes(f.vbr_mp3)); },
         nullptr, std::nullopt, true},
        // FFmpeg times the packets by the damaged scale; its decoder gives 8 s of samples.
        {"damaged time scale.m4a", [&] { return damaged_time_scale(file_bytes(f.m4a)); }, nullptr,
         std::nullopt, true, 8.0},
        {"joined with itself.ogg",
         [&] {
             const std::string once = file_bytes(f.vorbis);
             return once + once;
         },
         ogg, 16.0, true},
        // A chain counts every link whose stream it knows, Ogg FLAC as Vorbis; the bytes
        // between links, here a reserved download's zeros, are stepped over a block at a time.
        {"Vorbis then FLAC.ogg", [&] { return file_bytes(f.vorbis) + file_bytes(f.ogg_flac); }, ogg,
         16.0},
        {"Vorbis, 48 MiB of zeros, then FLAC.ogg",
         [&] {
             return file_bytes(f.vorbis) + std::string(size_t{48} << 20, '\0') +
                    file_bytes(f.ogg_flac);
         },
         ogg, 16.0},
        {"odd chunk without its pad byte.wav",
         [&] { return odd_chunk_without_pad(file_bytes(f.wav)); }, wav_data,
         wav_data_seconds(file_bytes(f.wav))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = f.t / "Album" / c.name;
        write_file(file, c.bytes());
        if (c.walker) {
            auto song_file = SongFile::open(file.string());
            ASSERT_TRUE(song_file);
            std::optional<double> walked;
            const double cpu = cpu_seconds_of([&] { walked = c.walker(*song_file); });
            EXPECT_LT(cpu, kCpuBound);
            ASSERT_EQ(walked.has_value(), c.walked.has_value());
            if (walked) {
                EXPECT_NEAR(*walked, *c.walked, 0.05);
            }
        }
        if (!c.read_too) continue;
        ArtworkContext ctx(f.t / "cache");
        ScannedSong song;
        const double cpu =
            cpu_seconds_of([&] { song = read_song_file(file.string(), f.t.path().string(), ctx); });
        EXPECT_LT(cpu, kCpuBound);
        if (c.stored) {
            EXPECT_NEAR(song.duration, *c.stored, std::max(0.05, *c.stored * 0.05));
        } else {
            const auto decoded = decoded_audio_duration(file.string());
            ASSERT_TRUE(decoded) << decoded.error().text();
            EXPECT_NEAR(song.duration, *decoded, *decoded * 0.05);
        }
    }
}

// A download client reserves a file's whole size at once: the sound is at its start and the
// rest, tens or hundreds of megabytes, reads as zeros (a hole). Reading it costs what the sound
// costs.
TEST(HostileLengths, ReservedAdtsFileCostsWhatItsSoundCosts) {
    auto& f = fixtures();
    const fs::path file = f.t / "Album" / "reserved.aac";
    write_file(file, file_bytes(f.adts));
    fs::resize_file(file, 64ull << 20);
    ArtworkContext ctx(f.t / "cache");
    ScannedSong song;
    const double cpu =
        cpu_seconds_of([&] { song = read_song_file(file.string(), f.t.path().string(), ctx); });
    EXPECT_LT(cpu, kCpuBound);
    EXPECT_NEAR(song.duration, 8.0, 0.4);
}

}  // namespace
}  // namespace zunavo::scanner
