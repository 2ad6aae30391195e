/*
 * Gives one file's integrated loudness and sample peak. analyze_loudness answers from ReplayGain
 * tags when it can; otherwise it decodes, and each packet goes through feed_loudness_meter into a
 * meter kept in a MeterSlot, which meter_result reads once decoding has succeeded. The slot is
 * local to that call, so two files never share a meter.
 */
#include "audio/loudness.h"

#include <cmath>

#include <ebur128.h>
#include <fmt/format.h>

#include "audio/replaygain.h"

namespace zunavo {

// libebur128's state, owned.
class LoudnessMeter {
  public:
    // Takes over a non-null state: the destructor frees it, and copying is barred because a second
    // owner would free it again.
    LoudnessMeter(ebur128_state* st, unsigned channels) : st_(st), channels_(channels) {}
    ~LoudnessMeter() { ebur128_destroy(&st_); }
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    ebur128_state* state() const { return st_; }
    unsigned channels() const { return channels_; }

  private:
    ebur128_state* st_;
    unsigned channels_;
};

// Defaulted here, below LoudnessMeter's definition, because unique_ptr needs the complete type to
// destroy it.
MeterSlot::MeterSlot() = default;
MeterSlot::~MeterSlot() = default;
MeterSlot::MeterSlot(MeterSlot&&) noexcept = default;
MeterSlot& MeterSlot::operator=(MeterSlot&&) noexcept = default;

namespace {

constexpr unsigned long kMinRate = 16;
constexpr unsigned long kMaxRate = 2'822'400;
// ReplayGain's reference level in LUFS.
constexpr double kReplayGainReference = -18.0;

AppError meter_error(int code) {
    return AppError::msg(fmt::format("loudness meter error {}", code));
}

}  // namespace

Status feed_loudness_meter(MeterSlot& slot, const PacketSpec& spec,
                           std::span<const float> samples) {
    const unsigned channels = channel_count(spec);
    if (!slot.meter) {
        if (spec.sample_rate < kMinRate || spec.sample_rate > kMaxRate)
            return AppError::msg(
                fmt::format("loudness meter: unsupported sample rate {}", spec.sample_rate));
        if (channels == 0) return AppError::msg("loudness meter: no channels");
        ebur128_state* st =
            ebur128_init(channels, spec.sample_rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
        if (st == nullptr) return AppError::msg("loudness meter: out of memory");
        slot.meter = std::make_unique<LoudnessMeter>(st, channels);
    } else if (channels != slot.meter->channels()) {
        return {};
    }
    // Samples are interleaved, so 1,000 of them in 2 channels are 500 frames.
    if (samples.size() % channels != 0)
        return AppError::msg("loudness meter: samples are not whole frames");
    const size_t frames = samples.size() / channels;
    // An empty packet has still made the meter, so a file of nothing else ends as "silent", not as
    // "no audio decoded".
    if (frames == 0) return {};
    const int r = ebur128_add_frames_float(slot.meter->state(), samples.data(), frames);
    if (r != EBUR128_SUCCESS) return meter_error(r);
    return {};
}

Result<LoudnessMeasurement> meter_result(const MeterSlot& slot) {
    if (!slot.meter) return AppError::msg("no audio decoded");
    ebur128_state* st = slot.meter->state();
    double loudness = 0;
    const int r = ebur128_loudness_global(st, &loudness);
    if (r != EBUR128_SUCCESS) return meter_error(r);
    // libebur128 reports negative infinity when no block passes its gate.
    if (!std::isfinite(loudness)) return AppError::msg("silent");
    double peak = 0.0;
    for (unsigned c = 0; c < slot.meter->channels(); ++c) {
        double p = 0;
        // The loudest channel counts; one whose peak cannot be read is passed over.
        if (ebur128_sample_peak(st, c, &p) == EBUR128_SUCCESS && p > peak) peak = p;
    }
    return LoudnessMeasurement{loudness, peak};
}

Result<LoudnessMeasurement> analyze_loudness(const std::string& path) {
    // A gain of -6.5 gives -18 + 6.5 = -11.5 LUFS; without a peak tag, full scale (1.0) is
    // assumed.
    if (auto tags = read_replaygain_tags(path))
        return LoudnessMeasurement{kReplayGainReference - tags->gain, tags->peak.value_or(1.0)};
    MeterSlot slot;
    ZN_TRY_STATUS(
        decode_audio_file(path, [&slot](const PacketSpec& spec, std::span<const float> samples) {
            return feed_loudness_meter(slot, spec, samples);
        }));
    return meter_result(slot);
}

}  // namespace zunavo
