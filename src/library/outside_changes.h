#pragma once

#include <chrono>
#include <optional>

namespace zunavo {

// When to tell the page that other programs changed the library. Each telling makes the page
// read its views again, so a stream of changes (another program's scan commits chunk after
// chunk) is told at its first change and then at most once every `every`; its last change is
// told once the stream has gone quiet for `quiet`, so that the page does not show the stream's
// middle for long after its end. The times are given by the caller (the refresher's looks).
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
    // The latest moment of the next look: while a change waits, the end of the wait between
    // two tellings or of the quiet that ends the stream; after a change told as it came, the
    // end of the quiet (the stream may go on); otherwise none.
    std::optional<Clock::time_point> next_look() const;

  private:
    Clock::duration every_;
    Clock::duration quiet_;
    bool pending_ = false;
    // The last telling was of a change found at that look; no quiet look has followed yet.
    bool may_go_on_ = false;
    std::optional<Clock::time_point> told_;
    Clock::time_point last_change_{};
};

}  // namespace zunavo
