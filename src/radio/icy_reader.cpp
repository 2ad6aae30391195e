/*
 * Separates titles from audio by counting down the audio bytes left before the next metadata
 * block. At zero, read takes the length byte, has read_block collect and parse the block, and
 * restarts the count. The position in the stream is known only through that count, so the inner
 * source must not be read from elsewhere.
 */
#include "radio/icy_reader.h"

#include <algorithm>

#include "text/unicode.h"
#include "text/utf8.h"

namespace zunavo::radio {

std::optional<std::string> parse_icy_title(std::string_view block) {
    const std::string text = text::decode_utf8_lossy(block);
    constexpr std::string_view kField = "StreamTitle='";
    const auto start = text.find(kField);
    if (start == std::string::npos) return std::nullopt;
    std::string_view value = std::string_view(text).substr(start + kField.size());
    // The end mark is quote plus semicolon, so the apostrophe in StreamTitle='Don't Stop'; stays
    // in the title.
    if (const auto end = value.find("';"); end != std::string_view::npos) {
        value = value.substr(0, end);
    } else {
        while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    }
    value = text::trim_white_space(value);
    if (value.empty() || !text::has_letter_or_digit(value)) return std::nullopt;
    return std::string(value);
}

IcyStreamReader::IcyStreamReader(ByteSource inner, uint64_t metaint,
                                 std::function<void(const std::string&)> on_title)
    : inner_(std::move(inner)),
      metaint_(metaint),
      remaining_(metaint),
      on_title_(std::move(on_title)) {}

Result<std::size_t> IcyStreamReader::read(std::span<char> buffer) {
    if (metaint_ == 0) return inner_(buffer);
    if (remaining_ == 0) {
        char length = 0;
        ZN_TRY(std::size_t got, inner_(std::span(&length, 1)));
        if (got == 0) return std::size_t{0};
        // A length byte of 3 means 48 bytes; 0 means no block, and the last title stands.
        if (length != 0) ZN_TRY_STATUS(read_block(static_cast<unsigned char>(length) * 16u));
        remaining_ = metaint_;
    }
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(remaining_, buffer.size()));
    ZN_TRY(std::size_t got, inner_(buffer.first(want)));
    remaining_ -= got;
    return got;
}

Status IcyStreamReader::read_block(std::size_t size) {
    std::string block(size, '\0');
    std::size_t filled = 0;
    // The source may give fewer bytes than asked for, so the block is collected in pieces.
    while (filled < size) {
        ZN_TRY(std::size_t got, inner_(std::span(block.data() + filled, size - filled)));
        if (got == 0) return AppError::msg("io: the stream ended inside a metadata block");
        filled += got;
    }
    auto title = parse_icy_title(block);
    if (title && title != last_title_) {
        on_title_(*title);
        last_title_ = std::move(title);
    }
    return {};
}

}  // namespace zunavo::radio
