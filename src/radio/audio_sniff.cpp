#include "radio/audio_sniff.h"

#include <array>
#include <cstdint>
#include <optional>

#include "formats/frame_headers.h"

namespace zunavo::radio {

namespace {

// Where the first frame header may start: a station may begin its stream anywhere in a frame.
constexpr std::size_t kSyncWindow = 8192;
// Frame headers in a row that make a stream of frames: one valid header can be chance, three
// where each frame's length says the next begins are not, in text, pictures or noise.
constexpr int kChainedHeaders = 3;
// An MP4 file type box is a few dozen bytes; a larger one is not waited for.
constexpr std::size_t kMaxTypeBox = 4096;

// Brands of the MP4 family that mark still pictures (HEIF, AVIF and raw camera files).
constexpr std::array<std::string_view, 8> kPictureBrands = {"mif1", "msf1", "miaf", "heic",
                                                            "heix", "avif", "avis", "crx "};

unsigned byte_at(std::string_view b, std::size_t i) {
    return static_cast<unsigned char>(b[i]);
}

uint32_t big_endian32(std::string_view b, std::size_t at) {
    return byte_at(b, at) << 24 | byte_at(b, at + 1) << 16 | byte_at(b, at + 2) << 8 |
           byte_at(b, at + 3);
}

// One frame header read at a position: not one, one whose bytes have not all come yet, or a
// valid one with its frame's length and what must stay the same from frame to frame.
struct FrameHeader {
    enum State { Invalid, Incomplete, Valid } state = Invalid;
    std::size_t length = 0;
    uint32_t stream = 0;
};

const uint8_t* bytes_of(std::string_view b) {
    return reinterpret_cast<const uint8_t*>(b.data());
}

// An MPEG audio (Layer I, II or III) header; `b` holds its four bytes. What must stay the same
// from frame to frame: version, layer, protection and sample rate.
FrameHeader mpeg_header(std::string_view b) {
    const auto frame = formats::parse_mpeg_header(bytes_of(b));
    const unsigned emphasis = byte_at(b, 3) & 3;
    if (!frame || emphasis == 2) return {};
    return {FrameHeader::Valid, frame->length,
            (byte_at(b, 1) & 0x1E) << 8 | (byte_at(b, 2) & 0x0C)};
}

// An ADTS (AAC) header; `b` holds its seven bytes. What must stay the same from frame to frame:
// version, protection, profile, sample rate and private bit.
FrameHeader adts_header(std::string_view b) {
    const auto frame = formats::parse_adts_header(bytes_of(b));
    if (!frame) return {};
    return {FrameHeader::Valid, frame->length,
            (byte_at(b, 1) & 0x08) << 8 | (byte_at(b, 2) & 0xFC)};
}

FrameHeader frame_header(std::string_view bytes, std::size_t at) {
    if (bytes.size() < at + 2) return {FrameHeader::Incomplete};
    if (byte_at(bytes, at) != 0xFF || (byte_at(bytes, at + 1) & 0xE0) != 0xE0) return {};
    // The layer bits 00 are reserved in MPEG audio and always 00 in ADTS.
    const bool adts = (byte_at(bytes, at + 1) & 0x06) == 0;
    const std::size_t size = adts ? 7 : 4;
    if (bytes.size() < at + size) return {FrameHeader::Incomplete};
    const std::string_view b = bytes.substr(at, size);
    FrameHeader h = adts ? adts_header(b) : mpeg_header(b);
    if (adts) h.stream |= 1u << 31;
    return h;
}

// Whether frames chained from `at` make an audio stream (Valid), do not (Invalid), or need
// more bytes to tell (Incomplete).
FrameHeader::State chain_from(std::string_view bytes, std::size_t at) {
    const FrameHeader first = frame_header(bytes, at);
    if (first.state != FrameHeader::Valid) return first.state;
    FrameHeader h = first;
    for (int i = 1; i < kChainedHeaders; ++i) {
        at += h.length;
        h = frame_header(bytes, at);
        if (h.state != FrameHeader::Valid) return h.state;
        if (h.stream != first.stream) return FrameHeader::Invalid;
    }
    return FrameHeader::Valid;
}

AudioSniff find_frames(std::string_view bytes, bool ended) {
    bool undecided = false;
    for (std::size_t at = 0; at < kSyncWindow; ++at) {
        if (at >= bytes.size()) {
            undecided = true;
            break;
        }
        switch (chain_from(bytes, at)) {
            case FrameHeader::Valid:
                return AudioSniff::Audio;
            case FrameHeader::Incomplete:
                undecided = true;
                break;
            case FrameHeader::Invalid:
                break;
        }
    }
    return undecided && !ended ? AudioSniff::NeedMore : AudioSniff::NotAudio;
}

// The length of the ID3v2 tag at the start of `bytes`, 0 when there is none, nullopt when its
// header has not all come yet.
std::optional<std::size_t> id3_tag_length(std::string_view bytes) {
    constexpr std::string_view kMagic = "ID3";
    if (bytes.size() < 10) {
        if (kMagic.starts_with(bytes.substr(0, 3))) return std::nullopt;
        return 0;
    }
    if (!bytes.starts_with(kMagic)) return 0;
    const unsigned major = byte_at(bytes, 3);
    if (major < 2 || major > 4 || byte_at(bytes, 4) == 0xFF) return 0;
    return formats::id3v2_tag_length(bytes_of(bytes));
}

// An MP4 file type box: audio unless a brand names a still picture.
AudioSniff type_box(std::string_view bytes, bool ended) {
    const std::size_t size = big_endian32(bytes, 0);
    if (size < 16 || size > kMaxTypeBox || size % 4 != 0) return AudioSniff::NotAudio;
    if (bytes.size() < size) return ended ? AudioSniff::NotAudio : AudioSniff::NeedMore;
    for (std::size_t at = 8; at < size; at += 4) {
        if (at == 12) continue;  // the minor version
        for (std::string_view brand : kPictureBrands)
            if (bytes.substr(at, 4) == brand) return AudioSniff::NotAudio;
    }
    return AudioSniff::Audio;
}

}  // namespace

AudioSniff sniff_audio(std::string_view start, bool ended) {
    const auto tag = id3_tag_length(start);
    if (!tag) return ended ? AudioSniff::NotAudio : AudioSniff::NeedMore;
    if (*tag > 0) {
        if (*tag > kAudioSniffMaxTag) return AudioSniff::NotAudio;
        if (start.size() < *tag) return ended ? AudioSniff::NotAudio : AudioSniff::NeedMore;
        return find_frames(start.substr(*tag), ended);
    }
    // Ogg pages (stream structure version 0) and FLAC begin at the stream's first byte.
    for (std::string_view magic : {std::string_view("OggS\0", 5), std::string_view("fLaC")}) {
        if (start.starts_with(magic)) return AudioSniff::Audio;
        if (start.size() < magic.size() && magic.starts_with(start) && !ended)
            return AudioSniff::NeedMore;
    }
    if (start.size() >= 8 && start.substr(4, 4) == "ftyp") return type_box(start, ended);
    return find_frames(start, ended);
}

}  // namespace zunavo::radio
