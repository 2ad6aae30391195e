// Feeds arbitrary bytes to the ICY metadata reader: the first two bytes choose the metadata
// interval and the read size. The audio it gives must never exceed the input, and every title
// it reports must differ from the one before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "radio/icy_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t metaint = data[0];
    std::vector<char> buffer(1 + data[1] % 200);
    std::span<const uint8_t> rest(data + 2, size - 2);
    const std::size_t input = rest.size();
    std::optional<std::string> last;
    zunavo::radio::IcyStreamReader reader(
        [&](std::span<char> buf) -> zunavo::Result<std::size_t> {
            const std::size_t n = std::min(buf.size(), rest.size());
            std::copy_n(rest.data(), n, buf.data());
            rest = rest.subspan(n);
            return n;
        },
        metaint,
        [&](const std::string& title) {
            if (last == title || title.empty()) std::abort();
            last = title;
        });
    std::size_t total = 0;
    while (true) {
        auto n = reader.read(buffer);
        if (!n || *n == 0) break;
        if (*n > buffer.size() || (metaint > 0 && *n > metaint)) std::abort();
        total += *n;
    }
    if (total > input) std::abort();
    return 0;
}
