#include "formats/zero_runs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace zunavo::formats {

namespace {

// The end of the last data (not hole) in the first `size` bytes: `size` when the file system
// cannot tell. Extents are visited in order, so the time grows with their number.
uint64_t last_data_end(int fd, uint64_t size) {
    uint64_t end = 0;
    for (uint64_t pos = 0; pos < size;) {
        const off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) return errno == ENXIO ? end : size;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole <= data) return size;
        end = std::min<uint64_t>(static_cast<uint64_t>(hole), size);
        pos = static_cast<uint64_t>(hole);
    }
    return end;
}

constexpr size_t kBlock = 256 * 1024;

const uint8_t* zeros() {
    static const auto block = std::make_unique<uint8_t[]>(kBlock);  // value-initialised
    return block.get();
}

}  // namespace

uint64_t trailing_zeros_start(int fd, uint64_t size) {
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    // A small block first: most files end in sound, or a tag, and cost one small read more.
    size_t step = 4096;
    for (uint64_t end = last_data_end(fd, size); end > 0; step = std::min(step * 4, kBlock)) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(end, step));
        const uint64_t from = end - n;
        size_t got = 0;
        while (got < n) {
            const ssize_t r =
                ::pread(fd, block.get() + got, n - got, static_cast<off_t>(from + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return end;  // unreadable: taken for data
            got += static_cast<size_t>(r);
        }
        // A block of zeros is passed over whole; in the one that ends them, the last byte that
        // is not zero.
        if (std::memcmp(block.get(), zeros(), n) == 0) {
            end = from;
            continue;
        }
        size_t i = n;
        while (i > 0 && block[i - 1] == 0) --i;
        return from + i;
    }
    return 0;
}

uint64_t sound_end(int fd, uint64_t size) {
    const uint64_t from = trailing_zeros_start(fd, size);
    return size - from >= kLongZeros ? std::min(size, from + kZerosKept) : size;
}

}  // namespace zunavo::formats
