// Feeds arbitrary bytes to the station directory's answer reader, in pieces whose size the
// input's first byte chooses: it must answer records or a fault, never crash or hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "radio/directory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::span<const uint8_t> rest(data + 1, size - 1);
    zunavo::radio::ByteSource source = [&](std::span<char> buf) -> zunavo::Result<std::size_t> {
        const std::size_t n = std::min({piece, buf.size(), rest.size()});
        std::copy_n(rest.data(), n, buf.data());
        rest = rest.subspan(n);
        return n;
    };
    // A small limit so the limit's own path is reached too.
    (void)zunavo::radio::read_directory_stations(source, 4096);
    return 0;
}
