#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zunavo::radio {

// Something bytes are pulled from: fills the front of the buffer and gives the count, 0 at the
// end.
using ByteSource = std::function<Result<std::size_t>(std::span<char>)>;

// The title held by one ICY metadata block ("StreamTitle='...';"), or nullopt when it holds no
// usable one.
std::optional<std::string> parse_icy_title(std::string_view block);

// Takes the in-band ICY metadata out of a station's body: every `metaint` audio bytes come one
// length byte L and L x 16 bytes of metadata. The reader passes the audio on and reports each
// title that differs from the last one reported.
class IcyStreamReader {
  public:
    IcyStreamReader(ByteSource inner, uint64_t metaint,
                    std::function<void(const std::string&)> on_title);

    // Audio bytes into the front of `buffer` (never past the next metadata block); 0 at the end
    // of the stream. A block cut short by the end of the body is a failure.
    Result<std::size_t> read(std::span<char> buffer);

  private:
    // Reads a metadata block of `size` bytes and reports its title when it is a new one.
    Status read_block(std::size_t size);

    ByteSource inner_;
    uint64_t metaint_;
    uint64_t remaining_;
    std::optional<std::string> last_title_;
    std::function<void(const std::string&)> on_title_;
};

}  // namespace zunavo::radio
