#include "library/outside_changes.h"

#include <algorithm>

namespace zunavo {

OutsideChangePacer::Clock::duration OutsideChangePacer::quiet_needed() const {
    // The shorter of the stream's last two pauses: one late change after a quick stream (its
    // last commit a moment after a telling) does not make its end wait long.
    const auto pause = before_pause_ ? std::min(pause_, *before_pause_) : pause_;
    return std::clamp(2 * pause, quiet_, every_);
}

bool OutsideChangePacer::look(Clock::time_point now, bool changed) {
    if (changed) {
        if (last_change_ && now - *last_change_ < every_) {
            if (in_stream_) before_pause_ = pause_;
            pause_ = now - *last_change_;
            in_stream_ = true;
        } else {
            // The first change of a stream: no pause before it.
            before_pause_.reset();
            pause_ = Clock::duration::zero();
            in_stream_ = false;
        }
        last_change_ = now;
        pending_ = true;
        may_go_on_ = true;
    }
    if (!pending_) {
        if (!last_change_ || now - *last_change_ >= every_) may_go_on_ = false;
        return false;
    }
    // While the stream goes on, a telling comes with a change found at this look, once the wait
    // since the last telling is over: tellings then fall on the stream's own commits, at least
    // `every` apart, and the commit that ends the stream is the last one told, not one more.
    const bool throttle_over = !told_ || now - *told_ >= every_;
    // Quiet for longer than the stream's pauses: the stream has ended.
    const bool stream_ended = !changed && now - *last_change_ >= quiet_needed();
    if (!(throttle_over && changed) && !stream_ended) return false;
    pending_ = false;
    told_ = now;
    return true;
}

std::optional<OutsideChangePacer::Clock::time_point> OutsideChangePacer::next_look() const {
    if (!last_change_) return std::nullopt;
    const auto quiet_end = *last_change_ + quiet_needed();
    if (!pending_) {
        if (may_go_on_) return *last_change_ + every_;
        return std::nullopt;
    }
    // A telling before the quiet's end needs a new change, which the caller's frequent looks
    // find.
    return quiet_end;
}

}  // namespace zunavo
