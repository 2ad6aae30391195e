#pragma once

#include <memory>
#include <span>
#include <string>

#include "audio/decode.h"
#include "core/result.h"

namespace zunavo {

struct LoudnessMeasurement {
    double loudness = 0;  // integrated loudness, LUFS
    double peak = 0;      // linear sample peak, 1.0 = full scale
};

// Loudness and peak of one file: from its ReplayGain track gain (loudness = -18 - gain) when
// the primary tag has a usable one, else by decoding the whole file through an EBU R128 meter.
// Failures are texts ("silent", "no audio decoded", a decoding error). Thread-safe.
Result<LoudnessMeasurement> analyze_loudness(const std::string& path);

// The meter of one file, created by the first decoded packet: integrated loudness and sample
// peak only, with the meter's default channel roles and unlimited history.
class LoudnessMeter;
struct MeterSlot {
    MeterSlot();
    ~MeterSlot();
    MeterSlot(MeterSlot&&) noexcept;
    MeterSlot& operator=(MeterSlot&&) noexcept;
    std::unique_ptr<LoudnessMeter> meter;
};

// The sample sink that feeds a file's packets to its meter. Packets whose channel count differs
// from the first packet's are left out; a rate change is not looked at.
Status feed_loudness_meter(MeterSlot& slot, const PacketSpec& spec, std::span<const float> samples);

// Reads the result out of a filled slot: "no audio decoded" for an empty slot, "silent" when no
// gating block was loud enough.
Result<LoudnessMeasurement> meter_result(const MeterSlot& slot);

}  // namespace zunavo
