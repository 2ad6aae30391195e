#include "audio/playback_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "audio/format_findings.h"
#include "audio/mp4_codecs.h"
#include "audio/playback_cache.h"
#include "core/file_read.h"
#include "core/siphash.h"
#include "text/unicode.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace zunavo {
namespace {

constexpr size_t kWriteBufferSize = 8192;
constexpr const char* kDecodeFailed = "Can't decode this song for playback: ";

// Held from the look-up of a copy to the end of pruning: copies are written, renamed and pruned
// strictly one at a time.
std::mutex transcode_lock;
// The copies answered last (under transcode_lock): the player's current and next song. Pruning
// never deletes them, even when they are the oldest files of the folder.
std::deque<std::filesystem::path> recent_copies;
constexpr size_t kCopiesInUse = 2;

void remember_in_use(const std::filesystem::path& copy) {
    std::erase(recent_copies, copy);
    recent_copies.push_back(copy);
    while (recent_copies.size() > kCopiesInUse) recent_copies.pop_front();
}

// A file written through a fixed buffer; every failure is the system's error.
class BufferedFile {
  public:
    ~BufferedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    Status create(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return AppError::io(errno);
        return {};
    }
    Status write(const uint8_t* data, size_t n) {
        while (n > 0) {
            if (used_ == buf_.size()) ZN_TRY_STATUS(flush());
            const size_t take = std::min(n, buf_.size() - used_);
            std::memcpy(buf_.data() + used_, data, take);
            used_ += take;
            data += take;
            n -= take;
        }
        return {};
    }
    Status flush() {
        size_t off = 0;
        while (off < used_) {
            const ssize_t w = ::write(fd_, buf_.data() + off, used_ - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return AppError::io(errno);
            }
            off += static_cast<size_t>(w);
        }
        used_ = 0;
        return {};
    }
    Status write_at_start(std::span<const uint8_t> bytes) {
        ZN_TRY_STATUS(flush());
        if (::lseek(fd_, 0, SEEK_SET) < 0) return AppError::io(errno);
        ZN_TRY_STATUS(write(bytes.data(), bytes.size()));
        return flush();
    }
    Status close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return AppError::io(errno);
        return {};
    }

  private:
    int fd_ = -1;
    std::array<uint8_t, kWriteBufferSize> buf_{};
    size_t used_ = 0;
};

struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Converts interleaved float samples of one format to another: the channels remixed, the rate
// resampled. Made for each run of packets in a format other than the copy's.
class FormatConverter {
  public:
    static Result<FormatConverter> make(const PacketSpec& from, const PacketSpec& to) {
        AVChannelLayout in{};
        AVChannelLayout out{};
        av_channel_layout_from_mask(&in, from.channel_mask);
        av_channel_layout_from_mask(&out, to.channel_mask);
        SwrContext* raw = nullptr;
        int r = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, static_cast<int>(to.sample_rate),
                                    &in, AV_SAMPLE_FMT_FLT, static_cast<int>(from.sample_rate), 0,
                                    nullptr);
        std::unique_ptr<SwrContext, ResamplerDeleter> swr(raw);
        const unsigned in_channels = channel_count(from);
        const unsigned out_channels = channel_count(to);
        // A mono part goes to the front pair at its own level, as a player plays mono, rather
        // than 3 dB down as a mix of a centre channel would be.
        if (r >= 0 && in_channels == 1 &&
            (to.channel_mask & AV_CH_LAYOUT_STEREO) == AV_CH_LAYOUT_STEREO) {
            std::vector<double> matrix(out_channels, 0.0);
            for (unsigned c = 0; c < out_channels; ++c) {
                const auto ch = av_channel_layout_channel_from_index(&out, c);
                if (ch == AV_CHAN_FRONT_LEFT || ch == AV_CHAN_FRONT_RIGHT) matrix[c] = 1.0;
            }
            r = swr_set_matrix(swr.get(), matrix.data(), 1);
        }
        if (r >= 0) r = swr_init(swr.get());
        if (r < 0) return AppError::msg("can't convert the audio to one format");
        return FormatConverter(std::move(swr), from, in_channels, out_channels);
    }

    const PacketSpec& from() const { return from_; }

    // The converted samples of `in` (none at all for a flush), valid until the next call.
    Result<std::span<const float>> convert(std::span<const float> in, bool flush = false) {
        const int in_frames = static_cast<int>(in.size() / in_channels_);
        const int room = swr_get_out_samples(swr_.get(), in_frames);
        if (room < 0) return AppError::msg("can't convert the audio to one format");
        out_.resize(static_cast<size_t>(room) * out_channels_);
        auto* out = reinterpret_cast<uint8_t*>(out_.data());
        const auto* source = reinterpret_cast<const uint8_t*>(in.data());
        const int made =
            swr_convert(swr_.get(), &out, room, flush ? nullptr : &source, flush ? 0 : in_frames);
        if (made < 0) return AppError::msg("can't convert the audio to one format");
        return std::span<const float>(out_.data(), static_cast<size_t>(made) * out_channels_);
    }

  private:
    FormatConverter(std::unique_ptr<SwrContext, ResamplerDeleter> swr, const PacketSpec& from,
                    unsigned in_channels, unsigned out_channels)
        : swr_(std::move(swr)),
          from_(from),
          in_channels_(in_channels),
          out_channels_(out_channels) {}

    std::unique_ptr<SwrContext, ResamplerDeleter> swr_;
    PacketSpec from_;
    unsigned in_channels_;
    unsigned out_channels_;
    std::vector<float> out_;
};

// What the sample sink writes through: the format of the first packet, the converter of the
// part being decoded when it is of another format, and the bytes so far.
struct WavSink {
    BufferedFile& file;
    uint64_t max_data_bytes;
    bool decoded = false;
    bool format_known = false;
    PacketSpec format{};
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint64_t data_bytes = 0;
    std::optional<FormatConverter> converter{};
};

Status append_samples(WavSink& sink, std::span<const float> samples) {
    const uint64_t bytes = samples.size() * sizeof(float);
    // Stop at once rather than after writing gigabytes that can never become a WAV file.
    if (sink.data_bytes + bytes > sink.max_data_bytes) return AppError::msg("the song is too long");
    if constexpr (std::endian::native == std::endian::little) {
        ZN_TRY_STATUS(sink.file.write(reinterpret_cast<const uint8_t*>(samples.data()), bytes));
    } else {
        for (float f : samples) {
            const uint32_t v = __builtin_bswap32(std::bit_cast<uint32_t>(f));
            ZN_TRY_STATUS(sink.file.write(reinterpret_cast<const uint8_t*>(&v), 4));
        }
    }
    sink.data_bytes += bytes;
    return {};
}

// Writes what the converter still holds (the resampler's last samples) and drops it.
Status finish_conversion(WavSink& sink) {
    if (!sink.converter) return {};
    auto rest = sink.converter->convert({}, true);
    if (!rest) return rest.error();
    ZN_TRY_STATUS(append_samples(sink, *rest));
    sink.converter.reset();
    return {};
}

Status write_wav_samples(WavSink& sink, const PacketSpec& spec, std::span<const float> samples) {
    sink.decoded = true;
    if (!sink.format_known) {
        sink.format_known = true;
        sink.format = spec;
        sink.channels = static_cast<uint16_t>(channel_count(spec));
        sink.sample_rate = spec.sample_rate;
    }
    const bool same = spec.sample_rate == sink.format.sample_rate &&
                      channel_count(spec) == channel_count(sink.format);
    if (sink.converter && (same || sink.converter->from().sample_rate != spec.sample_rate ||
                           sink.converter->from().channel_mask != spec.channel_mask))
        ZN_TRY_STATUS(finish_conversion(sink));
    if (same) return append_samples(sink, samples);
    if (spec.sample_rate == 0 || channel_count(spec) == 0) return {};
    if (!sink.converter) {
        auto made = FormatConverter::make(spec, sink.format);
        if (!made) return made.error();
        sink.converter.emplace(std::move(*made));
    }
    auto converted = sink.converter->convert(samples);
    if (!converted) return converted.error();
    return append_samples(sink, *converted);
}

// Where the links of the Ogg chain at `path` begin; none for a file of another kind.
std::vector<uint64_t> ogg_links(const std::string& path) {
    const auto ext = lowercase_extension(path);
    if (!ext || (*ext != "ogg" && *ext != "oga" && *ext != "opus")) return {};
    auto file = ReadOnlyFile::open(path);
    if (!file) return {};
    FdSource source(file->fd(), file->size());
    return ogg_chain_links(source);
}

void put_le(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<std::string> lowercase_extension(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return text::to_lower_ascii(std::string_view(name).substr(dot + 1));
}

CopyRule copy_rule_for_extension(const std::optional<std::string>& ext) {
    if (!ext) return CopyRule::Never;
    // The web view has no AIFF or CAF reader at all and no Apple Lossless decoder, and its Ogg
    // reader refuses Vorbis streams as the common encoders write them ("unfixable negative
    // timestamp"); Opus in Ogg plays.
    if (*ext == "aif" || *ext == "aiff" || *ext == "aifc" || *ext == "caf") return CopyRule::Always;
    if (*ext == "m4a" || *ext == "mp4") return CopyRule::WhenAlac;
    if (*ext == "ogg" || *ext == "oga") return CopyRule::WhenVorbis;
    // The web view stops where an MP3 changes channels or rate (two recordings joined end to end).
    if (*ext == "mp3") return CopyRule::WhenFormatChanges;
    return CopyRule::Never;
}

std::string playback_copy_name(const std::string& path, uint64_t size,
                               std::optional<int64_t> mtime_seconds) {
    std::vector<uint8_t> bytes(path.begin(), path.end());
    bytes.push_back(0xff);  // ends the path, so that no path is the prefix of another's bytes
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
    bytes.push_back(mtime_seconds ? 1 : 0);
    if (mtime_seconds) {
        const auto t = static_cast<uint64_t>(*mtime_seconds);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(t >> (8 * i)));
    }
    return fmt::format("{:016x}.wav", siphash13(bytes));
}

std::array<uint8_t, 44> float_wav_header(uint16_t channels, uint32_t sample_rate,
                                         uint32_t data_bytes) {
    std::array<uint8_t, 44> h{};
    const uint16_t block_align = static_cast<uint16_t>(channels * 4);
    std::memcpy(h.data(), "RIFF", 4);
    put_le(h.data() + 4, data_bytes + 36, 4);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put_le(h.data() + 16, 16, 4);
    put_le(h.data() + 20, 3, 2);  // IEEE float
    put_le(h.data() + 22, channels, 2);
    put_le(h.data() + 24, sample_rate, 4);
    put_le(h.data() + 28, sample_rate * block_align, 4);
    put_le(h.data() + 32, block_align, 2);
    put_le(h.data() + 34, 32, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put_le(h.data() + 40, data_bytes, 4);
    return h;
}

namespace {

using ByteRange = std::pair<uint64_t, uint64_t>;

// Decodes the whole of `source`, or each of `ranges` as a file of its own, into a WAV file.
Status write_copy(const std::string& source, const std::filesystem::path& target,
                  uint64_t max_data_bytes, std::optional<StreamFormat> format,
                  const std::vector<ByteRange>& ranges) {
    BufferedFile file;
    ZN_TRY_STATUS(file.create(target));
    const std::array<uint8_t, 44> room{};
    ZN_TRY_STATUS(file.write(room.data(), room.size()));
    WavSink sink{file, max_data_bytes};
    if (format && format->sample_rate > 0 && format->channels > 0) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, static_cast<int>(format->channels));
        if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask != 0) {
            sink.format_known = true;
            sink.format = PacketSpec{format->sample_rate, static_cast<uint32_t>(layout.u.mask)};
            sink.channels = static_cast<uint16_t>(format->channels);
            sink.sample_rate = format->sample_rate;
        }
        av_channel_layout_uninit(&layout);
    }
    const SampleSink write = [&sink](const PacketSpec& spec, std::span<const float> samples) {
        return write_wav_samples(sink, spec, samples);
    };
    if (ranges.empty()) {
        ZN_TRY_STATUS(decode_audio_file(source, write));
    } else {
        for (const auto& [from, to] : ranges)
            ZN_TRY_STATUS(decode_audio_range(source, from, to, write));
    }
    ZN_TRY_STATUS(finish_conversion(sink));
    if (!sink.decoded) return AppError::msg("no audio decoded");
    ZN_TRY_STATUS(file.write_at_start(
        float_wav_header(sink.channels, sink.sample_rate, static_cast<uint32_t>(sink.data_bytes))));
    return file.close();
}

}  // namespace

namespace {

// The copy of the song's file named by its content (path, size and time) and `suffix`, made by
// `write` into a partial file that takes the copy's name once whole: made once per content, one
// copy at a time, and the folder pruned after a new copy, never deleting the copies answered
// last. A copy that fails leaves nothing behind.
Result<std::string> kept_copy(const std::string& path, const std::filesystem::path& playback_dir,
                              const std::function<Status()>& make_folder, std::string_view suffix,
                              const std::function<Status(const std::filesystem::path&)>& write) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AppError::io(errno);
    const std::optional<int64_t> mtime =
        st.st_mtim.tv_sec >= 0 ? std::optional<int64_t>(st.st_mtim.tv_sec) : std::nullopt;
    std::string name = playback_copy_name(path, static_cast<uint64_t>(st.st_size), mtime);
    name.insert(name.size() - 4, suffix);
    const std::filesystem::path copy = playback_dir / name;
    std::filesystem::path partial = copy;
    partial.replace_extension(".partial");

    std::lock_guard lock(transcode_lock);
    if (make_folder) {
        ZN_TRY_STATUS(make_folder());
    } else {
        std::error_code ec;
        std::filesystem::create_directories(playback_dir, ec);
        if (ec) return AppError::io(ec.value());
    }
    struct stat existing {};
    if (::stat(copy.c_str(), &existing) == 0) {
        remember_in_use(copy);
        return copy.string();
    }
    Status made = write(partial);
    if (made && ::rename(partial.c_str(), copy.c_str()) != 0) made = AppError::io(errno);
    if (!made) {
        ::unlink(partial.c_str());
        return AppError::msg(kDecodeFailed + made.error().text());
    }
    remember_in_use(copy);
    prune_playback_cache(playback_dir, std::vector<std::filesystem::path>(recent_copies.begin(),
                                                                          recent_copies.end()));
    return copy.string();
}

}  // namespace

Status write_playable_copy(const std::string& source, const std::filesystem::path& target,
                           uint64_t max_data_bytes, std::optional<StreamFormat> format) {
    // The demuxer stops where a chain's next stream is of another codec: each link is decoded as
    // a file of its own.
    const std::vector<uint64_t> links = ogg_links(source);
    std::vector<ByteRange> ranges;
    if (links.size() >= 2)
        for (size_t i = 0; i < links.size(); ++i)
            ranges.emplace_back(links[i], i + 1 < links.size() ? links[i + 1] : UINT64_MAX);
    return write_copy(source, target, max_data_bytes, format, ranges);
}

Result<std::string> transcode_for_playback(const std::string& path,
                                           const std::filesystem::path& playback_dir,
                                           const std::function<Status()>& make_folder) {
    const auto ext = lowercase_extension(path);
    const CopyRule rule = copy_rule_for_extension(ext);
    if (rule == CopyRule::Never) return path;
    if (rule == CopyRule::WhenAlac || rule == CopyRule::WhenVorbis) {
        // A file that cannot be opened or probed is answered as it is; so are AAC and Opus,
        // unless an Opus chain changes format.
        const TrackCodec wanted =
            rule == CopyRule::WhenAlac ? TrackCodec::Alac : TrackCodec::Vorbis;
        auto codecs = track_codecs_of(path);
        const bool has_wanted =
            codecs && std::find(codecs->begin(), codecs->end(), wanted) != codecs->end();
        if (!has_wanted &&
            (rule == CopyRule::WhenAlac || !format_changes_of(path, StreamKind::Ogg)))
            return path;
    }
    if (rule == CopyRule::WhenFormatChanges && !format_changes_of(path, StreamKind::Mpeg))
        return path;

    return kept_copy(
        path, playback_dir, make_folder, "", [&](const std::filesystem::path& partial) {
            // Parts of other formats are copied in the richest of them, none brought down to the
            // first.
            std::optional<StreamFormat> richest;
            if (rule == CopyRule::WhenFormatChanges || rule == CopyRule::WhenVorbis)
                if (auto file = ReadOnlyFile::open(path)) {
                    FdSource source(file->fd(), file->size());
                    richest = richest_stream_format(source, rule == CopyRule::WhenFormatChanges
                                                                ? StreamKind::Mpeg
                                                                : StreamKind::Ogg);
                }
            return write_playable_copy(path, partial, kMaxWavDataBytes, richest);
        });
}

namespace {

// A WAV copy of the bytes [from, to) of the song's file (one link of an Ogg chain, a run of MPEG
// Layer I or II frames), in that part's own format: made once per file content and link, one copy
// at a time, the folder pruned after it as after a whole copy.
Result<std::string> link_copy(const std::string& path, const std::filesystem::path& playback_dir,
                              const std::function<Status()>& make_folder, ByteRange link) {
    return kept_copy(path, playback_dir, make_folder, fmt::format("-{}", link.first),
                     [&](const std::filesystem::path& partial) {
                         return write_copy(path, partial, kMaxWavDataBytes, std::nullopt, {link});
                     });
}

double part_seconds(const StreamPart& part) {
    return part.sample_rate > 0
               ? static_cast<double>(part.samples) / static_cast<double>(part.sample_rate)
               : 0.0;
}

// The parts of a file whose format changes, or nothing when it is to be played whole (one part,
// none found, or an Ogg chain of which the web view plays no link as it is).
std::vector<StreamPart> joined_parts(const std::string& path, CopyRule rule) {
    if (rule == CopyRule::WhenFormatChanges) {
        if (!format_changes_of(path, StreamKind::Mpeg)) return {};
        auto parts = stream_parts_of(path, StreamKind::Mpeg);
        return parts.size() >= 2 ? parts : std::vector<StreamPart>{};
    }
    if (rule == CopyRule::WhenVorbis) {
        auto parts = stream_parts_of(path, StreamKind::Ogg);
        const bool some_opus = std::any_of(parts.begin(), parts.end(), [](const StreamPart& p) {
            return p.codec == PartCodec::Opus;
        });
        return parts.size() >= 2 && some_opus ? parts : std::vector<StreamPart>{};
    }
    return {};
}

}  // namespace

Result<std::vector<PlaybackPart>> playback_parts(const std::string& path,
                                                 const std::filesystem::path& playback_dir,
                                                 const std::function<Status()>& make_folder) {
    const std::vector<StreamPart> parts =
        joined_parts(path, copy_rule_for_extension(lowercase_extension(path)));
    if (parts.empty()) {
        ZN_TRY(std::string whole, transcode_for_playback(path, playback_dir, make_folder));
        return std::vector<PlaybackPart>{PlaybackPart{std::move(whole), std::nullopt, 0}};
    }
    std::vector<PlaybackPart> answer;
    answer.reserve(parts.size());
    for (const StreamPart& part : parts) {
        const ByteRange range{part.start, part.end};
        // The web view plays MPEG Layer III and Opus; a part of another codec is copied.
        if (part.codec == PartCodec::Mpeg || part.codec == PartCodec::Opus) {
            answer.push_back(PlaybackPart{path, range, part_seconds(part)});
        } else {
            ZN_TRY(std::string copy, link_copy(path, playback_dir, make_folder, range));
            answer.push_back(PlaybackPart{std::move(copy), std::nullopt, part_seconds(part)});
        }
    }
    return answer;
}

}  // namespace zunavo
