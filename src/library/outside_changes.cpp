#include "library/outside_changes.h"

#include <algorithm>

namespace zunavo {

OutsideChangePacer::Clock::duration OutsideChangePacer::quiet_needed() const {
    // The stream's usual pause: the middle one of its last three (of two, the shorter). One
    // late change after a quick stream (its last commit a moment after a telling) does not make
    // its end wait long, and one short pause (two commits made close together) does not have
    // the next pauses of a slow stream taken for its end.
    auto pause = pause_;
    if (before_pause_ && earlier_pause_)
        pause = std::max(std::min(pause_, *before_pause_),
                         std::min(std::max(pause_, *before_pause_), *earlier_pause_));
    else if (before_pause_)
        pause = std::min(pause_, *before_pause_);
    return std::clamp(2 * pause, quiet_, every_);
}

bool OutsideChangePacer::look(Clock::time_point now, bool changed) {
    // A change found now was made after the look before this one.
    const auto made_after = last_look_.value_or(now);
    last_look_ = now;
    if (changed) {
        if (last_change_ && now - *last_change_ < every_) {
            if (in_stream_) {
                earlier_pause_ = before_pause_;
                before_pause_ = pause_;
            }
            // The stream's first change is found at the caller's slow pace, up to a second
            // after it was made, and the next one soon after it was made: the pause between
            // them is taken as the longest it can have been, from the look before the one
            // that found the first change. Taken from its finding, a slow writer's first
            // pause looks short, and its next pause is taken for its end.
            pause_ = now - (in_stream_ ? *last_change_ : first_made_after_);
            in_stream_ = true;
        } else {
            // The first change of a stream: no pause before it.
            before_pause_.reset();
            earlier_pause_.reset();
            pause_ = Clock::duration::zero();
            in_stream_ = false;
            first_made_after_ = made_after;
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
