#include "audio/decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/file_read.h"
#include "formats/byte_window.h"
#include "formats/limits.h"
#include "formats/ogg_slim_view.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace zunavo {
namespace {

// The containers the library reads. Every other demuxer (playlists, concatenation, network
// streams, images) is refused even when probing picks it.
constexpr const char* kFormatWhitelist = "mp3,mov,aac,wav,ogg,flac,aiff,caf";
constexpr int kReadBufferSize = 64 * 1024;
constexpr const char* kProbeFailed =
    "unsupported feature: core (probe): no suitable format reader found";

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Header packets of an Ogg stream larger than this are replaced before the demuxer sees them (see
// OggSlimView): decoding needs none of a comment, and the demuxer and the decoder each keep
// copies of every header packet.
constexpr uint64_t kKeptOggHeaderPacket = uint64_t{1} << 20;

// The file behind our own AVIOContext; a failed read remembers its errno so that it is reported
// as the operating system's error rather than as FFmpeg's code.
// The demuxer sees the bytes [from, to) of the file as the whole of it; of an Ogg file, through
// `slim` when that replaces anything.
struct FileInput {
    int fd = -1;  // of `file`, once opened
    int read_errno = 0;
    std::optional<ReadOnlyFile> file;
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;
    uint64_t pos = 0;                           // from `from`
    std::optional<formats::ReadAtSource> part;  // [from, to) of the file, for `slim`
    std::optional<formats::OggSlimView> slim;
};

// Reads up to `n` bytes at `pos` of the file, remembering a read error; the number read.
size_t read_at(FileInput& in, uint64_t pos, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(in.fd, out + got, n - got, static_cast<off_t>(pos + got));
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) in.read_errno = errno;
        break;
    }
    return got;
}

// The length of the part of the file the demuxer sees, or a negative error.
int64_t input_size(const FileInput& in) {
    if (in.slim) return static_cast<int64_t>(in.slim->size());
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return AVERROR(errno);
    const auto size = std::min(static_cast<uint64_t>(st.st_size), in.to);
    return static_cast<int64_t>(size > in.from ? size - in.from : 0);
}

int read_file(void* opaque, uint8_t* buf, int size) {
    auto* in = static_cast<FileInput*>(opaque);
    if (in->slim) {
        const size_t got = in->slim->read(*in->part, in->pos, buf, static_cast<size_t>(size));
        in->pos += got;
        if (got > 0) return static_cast<int>(got);
        return in->read_errno != 0 ? AVERROR(in->read_errno) : AVERROR_EOF;
    }
    const uint64_t left = in->to - in->from > in->pos ? in->to - in->from - in->pos : 0;
    const auto want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), left));
    if (want == 0) return AVERROR_EOF;
    for (;;) {
        const ssize_t n = ::pread(in->fd, buf, want, static_cast<off_t>(in->from + in->pos));
        if (n > 0) {
            in->pos += static_cast<uint64_t>(n);
            return static_cast<int>(n);
        }
        if (n == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        in->read_errno = errno;
        return AVERROR(errno);
    }
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<FileInput*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return input_size(*in);
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<int64_t>(in->pos);
    } else if (whence == SEEK_END) {
        base = input_size(*in);
        if (base < 0) return base;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < -base) return AVERROR(EINVAL);
    in->pos = static_cast<uint64_t>(base + offset);
    return static_cast<int64_t>(in->pos);
}

// A demuxer that tries to open a second resource (an external reference, a playlist entry)
// is refused: decoding a library file reads that file only.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

struct AvioDeleter {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct DictDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// An FFmpeg error code as the text the page shows.
AppError decoder_error(int err) {
    if (err == AVERROR_PATCHWELCOME || err == AVERROR(ENOSYS))
        return AppError::msg("unsupported feature: " + av_text(err));
    if (err == AVERROR(ENOMEM)) return AppError::msg("limit reached: " + av_text(err));
    return AppError::msg("malformed stream: " + av_text(err));
}

// An opened container: the file, its I/O context and the demuxer, released in reverse order.
struct OpenedInput {
    FileInput file;
    std::unique_ptr<AVIOContext, AvioDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> format;

    AppError reader_error(int err) const {
        if (file.read_errno != 0) return AppError::io(file.read_errno);
        return decoder_error(err);
    }
};

// Whether some demuxer recognises the file's first bytes without the file name's help.
bool content_identifies_format(int fd) {
    constexpr size_t kProbeBytes = 1 << 20;  // FFmpeg's own largest probe
    std::vector<unsigned char> buf(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    const ssize_t n = ::pread(fd, buf.data(), kProbeBytes, 0);
    if (n <= 0) return false;
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = buf.data();
    probe.buf_size = static_cast<int>(n);
    int score = 0;
    return av_probe_input_format3(&probe, 1, &score) != nullptr && score > 0;
}

// A FLAC stream whose "fLaC" marker has one damaged byte: its stream information block still
// follows at its place. FFmpeg's FLAC reader takes a file without the marker as bare frames and
// decodes them, but its probe recognises only the marker, so such a file scores on its name alone.
bool flac_with_damaged_marker(int fd) {
    std::array<unsigned char, 8> head{};
    if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return false;
    constexpr std::string_view kMarker = "fLaC";
    int damaged = 0;
    for (size_t i = 0; i < kMarker.size(); ++i)
        damaged += head[i] != static_cast<unsigned char>(kMarker[i]);
    // A stream information block (type 0, the last-block flag either way) of 34 bytes.
    const bool stream_info = (head[4] & 0x7f) == 0 && head[5] == 0 && head[6] == 0 && head[7] == 34;
    return damaged == 1 && stream_info;
}

// Whether the file's content bears out a format the probe found with a low score.
bool content_confirms(const AVInputFormat& detected, int fd) {
    return content_identifies_format(fd) ||
           (std::string_view(detected.name) == "flac" && flac_with_damaged_marker(fd));
}

// A reading context over `in`, from its start.
Status new_io(OpenedInput& in) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
    if (buffer == nullptr) return AppError::msg("limit reached: out of memory");
    AVIOContext* io =
        avio_alloc_context(buffer, kReadBufferSize, 0, &in.file, read_file, nullptr, seek_file);
    if (io == nullptr) {
        av_free(buffer);
        return AppError::msg("limit reached: out of memory");
    }
    in.io.reset(io);
    in.file.pos = 0;
    return {};
}

// Shows the demuxer an Ogg file with its header packets over `kept` bytes replaced, when it has
// any: what the demuxer and the decoder would gather of them is then bounded, and a skipped
// packet is not read.
Status slim_ogg_input(OpenedInput& in, uint64_t kept) {
    FileInput& f = in.file;
    const uint64_t end = std::min(f.file->size(), f.to);
    f.part.emplace(end > f.from ? end - f.from : 0, [&f](uint64_t pos, uint8_t* out, size_t n) {
        return read_at(f, f.from + pos, out, n);
    });
    auto view = formats::OggSlimView::plan(*f.part, kept);
    if (f.read_errno != 0) return AppError::io(f.read_errno);
    if (!view) return AppError::msg("limit reached: too many oversized Ogg header packets");
    if (!view->changed()) return {};
    f.slim = std::move(view);
    return new_io(in);
}

Status open_input(const std::string& path, OpenedInput& in, uint64_t from = 0,
                  uint64_t to = UINT64_MAX, uint64_t kept_ogg_header = kKeptOggHeaderPacket) {
    ZN_TRY(auto file, ReadOnlyFile::open(path));
    in.file.file = std::move(file);
    in.file.fd = in.file.file->fd();
    in.file.from = from;
    in.file.to = std::max(from, to);
    ZN_TRY_STATUS(new_io(in));
    AVIOContext* io = in.io.get();

    // Probe first, among every demuxer, so that an unknown file and a refused container give
    // the same answer. Any positive score is taken, as FFmpeg itself does (short MP3s and MP3s
    // ending in APEv2 and Lyrics3 tags score low), but the path only lends its extension as a
    // hint: a low score must come from the content too, so that a file whose content identifies
    // nothing (an empty file, text named .flac) is not taken on its name alone. A FLAC file whose
    // marker alone is damaged is taken: its stream information shows what it is.
    const AVInputFormat* detected = nullptr;
    const int score = av_probe_input_buffer2(io, &detected, path.c_str(), nullptr, 0, 0);
    if (score <= 0 || detected == nullptr ||
        (score <= AVPROBE_SCORE_RETRY && !content_confirms(*detected, in.file.fd))) {
        if (in.file.read_errno != 0) return AppError::io(in.file.read_errno);
        return AppError::msg(kProbeFailed);
    }
    if (av_match_list(detected->name, kFormatWhitelist, ',') <= 0)
        return AppError::msg(kProbeFailed);
    if (std::string_view(detected->name) == "ogg") {
        ZN_TRY_STATUS(slim_ogg_input(in, kept_ogg_header));
        io = in.io.get();
    }
    // The AIFF reader skips the sound chunk to look at the chunks after it. A skip that ends
    // near enough is made by reading on, which in a file cut short within the sound chunk meets
    // the end, and the reader then refuses the whole file ("Input/output error"). A seek does
    // not: the reader finds no further chunk and reads the sound that is there.
    if (std::string_view(detected->name) == "aiff") io->direct = 1;

    AVFormatContext* fmt = avformat_alloc_context();
    if (fmt == nullptr) return AppError::msg("limit reached: out of memory");
    fmt->pb = io;
    fmt->io_open = refuse_io_open;
    AVDictionary* raw_opts = nullptr;
    av_dict_set(&raw_opts, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&raw_opts, "protocol_whitelist", "file", 0);
    // MP4 edit lists are not applied: encoder delay and padding are delivered as for every other
    // format, and a damaged list (or time scale) cannot mark the whole track as cut away.
    av_dict_set(&raw_opts, "ignore_editlist", "1", 0);
    const int r = avformat_open_input(&fmt, path.c_str(), detected, &raw_opts);
    std::unique_ptr<AVDictionary, DictDeleter> opts(raw_opts);
    if (r < 0) return in.reader_error(r);  // avformat_open_input freed fmt
    in.format.reset(fmt);
    return {};
}

// Channel positions of a decoded frame as a 32-bit mask with one bit per channel. Layouts
// without positions, or with positions beyond bit 31, get the lowest bits.
uint32_t frame_channel_mask(const AVFrame& frame) {
    const int n = frame.ch_layout.nb_channels;
    if (n <= 0) return 0;
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
        const uint64_t mask = frame.ch_layout.u.mask;
        if (mask <= 0xFFFFFFFFu && __builtin_popcountll(mask) == n)
            return static_cast<uint32_t>(mask);
    }
    return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
}

// Turns decoded frames into interleaved floats. Float frames need no work, planar float is
// interleaved here, and every integer or double format goes through swresample.
class FrameConverter {
  public:
    Result<std::span<const float>> convert(const AVFrame& frame, unsigned channels) {
        const size_t frames = static_cast<size_t>(frame.nb_samples);
        const size_t needed = frames * channels;
        const auto fmt = static_cast<AVSampleFormat>(frame.format);
        if (fmt == AV_SAMPLE_FMT_FLT)
            return std::span<const float>(reinterpret_cast<const float*>(frame.data[0]), needed);
        if (buffer_.size() < needed) buffer_.assign(needed, 0.0f);
        float* out = buffer_.data();
        if (fmt == AV_SAMPLE_FMT_FLTP) {
            for (unsigned c = 0; c < channels; ++c) {
                const auto* in = reinterpret_cast<const float*>(frame.extended_data[c]);
                for (size_t i = 0; i < frames; ++i) out[i * channels + c] = in[i];
            }
            return std::span<const float>(out, needed);
        }
        if (frames == 0) return std::span<const float>(out, 0);
        ZN_TRY_STATUS(prepare_swr(fmt, channels, frame.sample_rate));
        auto* out_planes = reinterpret_cast<uint8_t*>(out);
        const int got =
            swr_convert(swr_.get(), &out_planes, frame.nb_samples,
                        const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (got < 0) return AppError::msg("unsupported feature: " + av_text(got));
        return std::span<const float>(out, static_cast<size_t>(got) * channels);
    }

  private:
    Status prepare_swr(AVSampleFormat fmt, unsigned channels, int rate) {
        if (swr_ && fmt == swr_format_ && channels == swr_channels_ && rate == swr_rate_) return {};
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, static_cast<int>(channels));
        SwrContext* raw = nullptr;
        int r = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, rate, &layout, fmt, rate, 0,
                                    nullptr);
        av_channel_layout_uninit(&layout);
        std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
        if (r >= 0) r = swr_init(swr.get());
        if (r < 0) return AppError::msg("unsupported feature: " + av_text(r));
        swr_ = std::move(swr);
        swr_format_ = fmt;
        swr_channels_ = channels;
        swr_rate_ = rate;
        return {};
    }

    std::vector<float> buffer_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
    AVSampleFormat swr_format_ = AV_SAMPLE_FMT_NONE;
    unsigned swr_channels_ = 0;
    int swr_rate_ = 0;
};

// Data errors of one packet are skipped silently; the decoder goes on with the next packet.
bool is_packet_data_error(int err) {
    return err == AVERROR_INVALIDDATA || err == AVERROR(EINVAL);
}

// The chosen track's packets in stream order. Damaged data that the demuxer cannot read is
// stepped over, as FFmpeg's own tools step over it: the demuxer looks for its next packet on
// the following read, for as long as it moves on through the file. A read error of the file
// and a lack of memory end the reading.
class PacketReader {
  public:
    PacketReader(OpenedInput& in, int stream) : in_(in), stream_(stream) {}

    // True: a packet of the track is in `packet`. False: the stream ended, at its end or at
    // damage the demuxer could not get past.
    Result<bool> next(AVPacket& packet) {
        AVFormatContext* fmt = in_.format.get();
        int failures = 0;
        int64_t failed_at = -1;
        for (;;) {
            const int r = av_read_frame(fmt, &packet);
            if (r == AVERROR_EOF) return false;
            if (r >= 0) {
                if (packet.stream_index == stream_) return true;
                av_packet_unref(&packet);
                failures = 0;
                failed_at = -1;
                continue;
            }
            if (in_.file.read_errno != 0 || r == AVERROR(ENOMEM)) return in_.reader_error(r);
            damage = in_.reader_error(r);
            const int64_t at = avio_tell(fmt->pb);
            if (at <= failed_at || ++failures > kMaxFailuresInARow) return false;
            failed_at = at;
        }
    }

    // The last damage met, for a caller that got nothing out of the file.
    std::optional<AppError> damage;

  private:
    static constexpr int kMaxFailuresInARow = 1000;
    OpenedInput& in_;
    int stream_;
};

// Feeds the decoder and hands every frame it gives to the sink. A packet or frame the decoder
// cannot decode is skipped, whatever the decoder's reason; running out of memory and the sink's
// own errors stop the decoding.
class FrameFeeder {
  public:
    FrameFeeder(AVCodecContext& dec, const SampleSink& sink) : dec_(dec), sink_(sink) {}

    Status init() {
        frame_.reset(av_frame_alloc());
        if (!frame_) return AppError::msg("limit reached: out of memory");
        return {};
    }

    // `packet` null: the end of the stream, which lets the decoder give up what it holds.
    Status feed(const AVPacket* packet) {
        const int r = avcodec_send_packet(&dec_, packet);
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) ZN_TRY_STATUS(skip(r));
        return drain();
    }

    bool delivered() const { return delivered_; }
    // The first error that made the decoder skip something, other than plainly damaged data.
    const std::optional<AppError>& failure() const { return failure_; }

  private:
    Status skip(int err) {
        if (err == AVERROR(ENOMEM)) return decoder_error(err);
        if (!is_packet_data_error(err) && !failure_) failure_ = decoder_error(err);
        return {};
    }

    Status drain() {
        // A decoder that keeps failing is left until the next packet.
        for (int failures = 0; failures < kMaxFailuresInARow;) {
            const int r = avcodec_receive_frame(&dec_, frame_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) {
                ZN_TRY_STATUS(skip(r));
                ++failures;
                continue;
            }
            failures = 0;
            const Status st = deliver(*frame_);
            av_frame_unref(frame_.get());
            ZN_TRY_STATUS(st);
        }
        return {};
    }

    Status deliver(const AVFrame& frame) {
        const PacketSpec spec{static_cast<uint32_t>(frame.sample_rate), frame_channel_mask(frame)};
        const unsigned channels = channel_count(spec);
        if (channels == 0) {
            if (!failure_)
                failure_ = AppError::msg("unsupported feature: a decoded packet has no channels");
            return {};
        }
        ZN_TRY(auto samples, conv_.convert(frame, channels));
        delivered_ = true;
        return sink_(spec, samples);
    }

    static constexpr int kMaxFailuresInARow = 64;
    AVCodecContext& dec_;
    const SampleSink& sink_;
    FrameConverter conv_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    bool delivered_ = false;
    std::optional<AppError> failure_;
};

// FFmpeg reports damaged data on standard error by default; the core reports through its
// results instead.
void quiet_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The first audio track with a known codec.
const AVStream* first_audio_stream(const AVFormatContext& fmt) {
    for (unsigned i = 0; i < fmt.nb_streams; ++i) {
        const AVStream* s = fmt.streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            s->codecpar->codec_id != AV_CODEC_ID_NONE)
            return s;
    }
    return nullptr;
}

}  // namespace

Status decode_audio_file(const std::string& path, const SampleSink& sink) {
    return decode_audio_range(path, 0, UINT64_MAX, sink);
}

Status decode_audio_range(const std::string& path, uint64_t from, uint64_t to,
                          const SampleSink& sink) {
    quiet_ffmpeg_log();
    OpenedInput in;
    ZN_TRY_STATUS(open_input(path, in, from, to));
    AVFormatContext* fmt = in.format.get();

    const AVStream* stream = first_audio_stream(*fmt);
    if (stream == nullptr) return AppError::msg("no audio track");

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr)
        return AppError::msg("unsupported feature: core (codec):unsupported codec");
    std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
    if (!dec) return AppError::msg("limit reached: out of memory");
    int r = avcodec_parameters_to_context(dec.get(), stream->codecpar);
    if (r < 0) return decoder_error(r);
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = 1;
    // Encoder delay and padding are delivered, not trimmed.
    dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    r = avcodec_open2(dec.get(), codec, nullptr);
    if (r < 0) return decoder_error(r);

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) return AppError::msg("limit reached: out of memory");
    FrameFeeder feeder(*dec, sink);
    ZN_TRY_STATUS(feeder.init());
    PacketReader reader(in, stream->index);
    for (;;) {
        ZN_TRY(const bool got, reader.next(*packet));
        if (!got) break;
        const Status st = feeder.feed(packet.get());
        av_packet_unref(packet.get());
        ZN_TRY_STATUS(st);
    }
    ZN_TRY_STATUS(feeder.feed(nullptr));
    // Nothing could be decoded: the file fails with what stood in the way.
    if (!feeder.delivered()) {
        if (feeder.failure()) return *feeder.failure();
        if (reader.damage) return *reader.damage;
    }
    return {};
}

Result<double> measure_audio_duration(const std::string& path) {
    quiet_ffmpeg_log();
    OpenedInput in;
    ZN_TRY_STATUS(open_input(path, in));
    AVFormatContext* fmt = in.format.get();
    const AVStream* stream = first_audio_stream(*fmt);
    if (stream == nullptr) return AppError::msg("no audio track");

    // In the track's time base: the sum of the packets' durations, and the span their
    // timestamps cover, for containers that leave some durations unset.
    int64_t summed = 0, first = INT64_MAX, end = INT64_MIN;
    bool every_duration = true;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) return AppError::msg("limit reached: out of memory");
    // Damaged data is stepped over as decoding steps over it.
    PacketReader reader(in, stream->index);
    for (;;) {
        ZN_TRY(const bool got, reader.next(*packet));
        if (!got) break;
        // A packet with neither a duration nor a time (data before the first frame that a
        // parser passes on) adds nothing to either count.
        if (packet->duration > 0)
            summed += packet->duration;
        else if (packet->pts != AV_NOPTS_VALUE)
            every_duration = false;
        if (packet->pts != AV_NOPTS_VALUE) {
            first = std::min(first, packet->pts);
            end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 0));
        }
        av_packet_unref(packet.get());
    }
    const int64_t ticks = every_duration || first > end ? summed : end - first;
    return static_cast<double>(ticks) * av_q2d(stream->time_base);
}

Result<double> decoded_audio_duration(const std::string& path) {
    double seconds = 0;
    ZN_TRY_STATUS(decode_audio_file(path, [&](const PacketSpec& spec, std::span<const float> s) {
        const unsigned channels = channel_count(spec);
        if (spec.sample_rate > 0 && channels > 0)
            seconds += static_cast<double>(s.size() / channels) / spec.sample_rate;
        return Status();
    }));
    return seconds;
}

Result<std::vector<std::pair<std::string, std::string>>> read_container_metadata(
    const std::string& path) {
    quiet_ffmpeg_log();
    OpenedInput in;
    // Tags are read up to the bound every tag reader keeps.
    ZN_TRY_STATUS(open_input(path, in, 0, UINT64_MAX, formats::limits::kMaxText));
    std::vector<std::pair<std::string, std::string>> items;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(in.format->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        items.emplace_back(e->key, e->value);
    return items;
}

Result<std::vector<TrackCodec>> probe_track_codecs(const std::string& path) {
    quiet_ffmpeg_log();
    OpenedInput in;
    ZN_TRY_STATUS(open_input(path, in));
    std::vector<TrackCodec> codecs;
    for (unsigned i = 0; i < in.format->nb_streams; ++i) {
        const AVCodecID id = in.format->streams[i]->codecpar->codec_id;
        codecs.push_back(id == AV_CODEC_ID_ALAC     ? TrackCodec::Alac
                         : id == AV_CODEC_ID_VORBIS ? TrackCodec::Vorbis
                                                    : TrackCodec::Other);
    }
    return codecs;
}

}  // namespace zunavo
