#pragma once

#include <chrono>
#include <optional>

namespace zunavo {

// When to tell the page that other programs changed the library. Each telling makes the page
// read its views again, so a stream of changes (another program's scan commits chunk after
// chunk, or a slow writer commits every second or two) is told at its first change and then at
// most once every `every` while it goes on, each time with a change found then. Its last change is
// told once the stream has been quiet for twice its pauses between two changes (the middle one of
// the last three, the shorter of two; at least `quiet`, at most `every`), so that it shows soon
// after the stream's end, while a slow writer's pauses between commits are not taken for ends. A
// pause is measured between the looks that found its two changes, the first one of a stream from
// the look before the one that found it (it was made after that one). The times are given by the
// caller (the refresher's looks).
class OutsideChangePacer {
  public:
    using Clock = std::chrono::steady_clock;

    OutsideChangePacer(Clock::duration every, Clock::duration quiet)
        : every_(every), quiet_(quiet) {}

    // A look at `now`, with the kept data current: whether it found commits of other programs
    // since the last look (`changed`). True when the page is to be told now.
    bool look(Clock::time_point now, bool changed);
    // Whether a change waits to be told.
    bool pending() const { return pending_; }
    // The latest moment of the next look: while a change waits, the end of the quiet that ends
    // the stream; with none waiting, for `every` after
    // the last change (the stream may go on), that moment; otherwise none. The caller looks
    // more often meanwhile (every few hundred milliseconds), which measures the stream's
    // pauses closely.
    std::optional<Clock::time_point> next_look() const;

  private:
    // How long the stream must be quiet to have ended.
    Clock::duration quiet_needed() const;

    Clock::duration every_;
    Clock::duration quiet_;
    bool pending_ = false;
    // A change was found less than `every` ago: the stream may go on.
    bool may_go_on_ = false;
    std::optional<Clock::time_point> told_;
    std::optional<Clock::time_point> last_change_;
    // The pause before the last change within a stream (zero for a change after a long quiet),
    // and the two before that.
    Clock::duration pause_{};
    std::optional<Clock::duration> before_pause_;
    std::optional<Clock::duration> earlier_pause_;
    bool in_stream_ = false;  // pause_ is a pause between two changes of one stream
    std::optional<Clock::time_point> last_look_;
    // The look before the one that found the stream's first change: that change was made after
    // it.
    Clock::time_point first_made_after_{};
};

}  // namespace zunavo
