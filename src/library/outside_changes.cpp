#include "library/outside_changes.h"

#include <algorithm>

namespace zunavo {

bool OutsideChangePacer::look(Clock::time_point now, bool changed) {
    if (changed) {
        pending_ = true;
        last_change_ = now;
    }
    if (!pending_) {
        may_go_on_ = false;
        return false;
    }
    const bool throttle_over = !told_ || now - *told_ >= every_;
    // Quiet since the look that last found a change: the stream has ended.
    const bool stream_ended = !changed && now - last_change_ >= quiet_;
    if (!throttle_over && !stream_ended) return false;
    pending_ = false;
    told_ = now;
    may_go_on_ = changed;
    return true;
}

std::optional<OutsideChangePacer::Clock::time_point> OutsideChangePacer::next_look() const {
    if (!pending_) {
        if (may_go_on_ && told_) return *told_ + quiet_;
        return std::nullopt;
    }
    const auto quiet_end = last_change_ + quiet_;
    return told_ ? std::min(*told_ + every_, quiet_end) : quiet_end;
}

}  // namespace zunavo
