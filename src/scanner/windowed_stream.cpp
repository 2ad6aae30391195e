#include "scanner/windowed_stream.h"

#include <algorithm>

namespace zunavo::scanner {

size_t WindowedSongFileStream::read_at(uint64_t pos, uint8_t* out, size_t n) {
    if (n == 0) return 0;  // a read where the view hides the bytes moves no window
    if (n > kSmallRead) return file_.read(pos, out, n);
    if (pos < base_ || pos + n > base_ + held_) {
        if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindow);
        base_ = pos;
        held_ = file_.read(pos, window_.get(), kWindow);
    }
    if (pos >= base_ + held_) return 0;
    const size_t k = std::min<uint64_t>(n, base_ + held_ - pos);
    std::copy_n(window_.get() + (pos - base_), k, out);
    return k;
}

}  // namespace zunavo::scanner
