/*
 * Finds the channel label codes of the sound server's default output. output_channel_layout gets a
 * channel count from PulseAudio, turns it into a speaker mask and the mask into codes. The count
 * takes two chained requests, server info for the default sink's name and then that sink's info,
 * driven by a private main loop. The callbacks run inside that loop's dispatch on the calling
 * thread, so the Query they share needs no lock.
 */
#include "audio/output_layout.h"

#include <array>
#include <string>

#include <pulse/pulseaudio.h>

namespace zunavo {
namespace {

// Speaker mask bit -> code, bits 0 to 10; every higher bit has no code.
constexpr std::array<uint32_t, 11> kSpeakerCodes = {1, 2, 3, 4, 33, 34, 7, 8, 9, 5, 6};

constexpr std::chrono::milliseconds kServerTimeout{2000};

// State of one query against the sound server.
struct Query {
    bool asked_server = false;
    bool done = false;
    std::optional<unsigned> channels;
    // The request in flight, as a reference that must be released: on_server_info swaps the first
    // for the second, and default_output_channels releases the last.
    pa_operation* op = nullptr;
};

// Called with the sink's info and then once more with eol set, or with a negative eol on failure,
// which leaves `channels` empty.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info != nullptr && !q->channels) q->channels = info->sample_spec.channels;
    if (eol != 0) q->done = true;
}

void on_server_info(pa_context* ctx, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info == nullptr || info->default_sink_name == nullptr || *info->default_sink_name == 0) {
        q->done = true;
        return;
    }
    if (q->op != nullptr) pa_operation_unref(q->op);
    q->op = pa_context_get_sink_info_by_name(ctx, info->default_sink_name, on_sink_info, q);
    if (q->op == nullptr) q->done = true;
}

}  // namespace

// 0x60F has bits 0 to 3, 9 and 10 set and gives 1, 2, 3, 4, 5, 6; 0x33 gives 1, 2, 33, 34. A set
// bit above 10 adds a 0, so the codes after it keep their positions.
std::vector<uint32_t> codes_from_speaker_mask(uint32_t mask, unsigned channels) {
    std::vector<uint32_t> codes;
    for (unsigned bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit))
            codes.push_back(bit < kSpeakerCodes.size() ? kSpeakerCodes[bit] : 0);
    while (codes.size() < channels) codes.push_back(0);
    return codes;
}

std::optional<uint32_t> web_view_speaker_mask(unsigned channels) {
    switch (channels) {
        case 1:
            return 0x4;  // centre
        case 2:
            return 0x3;  // left, right
        case 3:
            return 0x7;  // + centre
        case 4:
            return 0x33;  // left, right, back pair
        case 5:
            return 0x607;  // left, right, centre, side pair
        case 6:
            return 0x60F;  // 5.1 with side surrounds
        case 7:
            return 0x70F;  // 6.1: + back centre
        case 8:
            return 0x63F;  // 7.1
        default:
            return std::nullopt;
    }
}

std::vector<uint32_t> codes_for_channel_count(unsigned channels) {
    const auto mask = web_view_speaker_mask(channels);
    return codes_from_speaker_mask(mask.value_or(0), channels);
}

std::optional<unsigned> default_output_channels(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers connecting and both requests; each poll below waits only for what is
    // left of it.
    const auto deadline = Clock::now() + timeout;

    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return std::nullopt;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "zunavo");
    Query q;
    bool connected = false;
    // Without autospawn, asking does not start a server. Success here only means that connecting
    // has begun; the loop below sees it through.
    if (ctx != nullptr && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        connected = true;
        while (!q.done) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
            const pa_context_state_t state = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // The context stays ready over many turns, so the flag keeps the request from being
            // sent again.
            if (state == PA_CONTEXT_READY && !q.asked_server) {
                q.asked_server = true;
                q.op = pa_context_get_server_info(ctx, on_server_info, &q);
                if (q.op == nullptr) break;
            }
        }
    }
    // Released in the order operation, context, loop, since each relies on the next. Cancelling a
    // running operation keeps its callback from being called with a pointer to the local `q`.
    if (q.op != nullptr) {
        if (pa_operation_get_state(q.op) == PA_OPERATION_RUNNING) pa_operation_cancel(q.op);
        pa_operation_unref(q.op);
    }
    if (ctx != nullptr) {
        if (connected) pa_context_disconnect(ctx);
        pa_context_unref(ctx);
    }
    pa_mainloop_free(loop);
    // A count that arrived without the closing callback is not used.
    if (!q.done) return std::nullopt;
    return q.channels;
}

std::vector<uint32_t> output_channel_layout() {
    try {
        const auto channels = default_output_channels(kServerTimeout);
        if (!channels || *channels == 0) return {};
        return codes_for_channel_count(*channels);
    } catch (...) {
        return {};
    }
}

}  // namespace zunavo
