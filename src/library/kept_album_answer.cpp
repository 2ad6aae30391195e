#include "library/kept_album_answer.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/file_read.h"
#include "core/siphash.h"
#include "library/albums.h"
#include "library/catalogue_mark.h"
#include "platform/atomic_write.h"

namespace zunavo {

namespace fs = std::filesystem;

namespace {

// The first line names the content's shape (bumped whenever an album record changes), the
// order, the catalogue mark, and the answer's length and hash; the answer follows.
constexpr std::string_view kMagic = "zunavo-albums-answer";
constexpr int kShape = 1;
constexpr size_t kMaxFile = 512u << 20;

struct KeptFile {
    std::string sort;
    std::string mark;
    std::string text;
};

std::string hash_hex(std::string_view text) {
    return fmt::format("{:016x}", siphash13(std::span(reinterpret_cast<const uint8_t*>(text.data()),
                                                      text.size())));
}

// The next space-separated word of `line`, taken off its front.
std::string_view next_word(std::string_view& line) {
    const size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    return word;
}

// The file's parts; nullopt when it is missing, unreadable, of another shape, cut short or
// changed after it was written.
std::optional<KeptFile> read_kept(const fs::path& file) {
    auto opened = ReadOnlyFile::open(file.string());
    if (!opened) return std::nullopt;
    auto content = opened->read_all(kMaxFile);
    if (!content) return std::nullopt;
    const size_t eol = content->find('\n');
    if (eol == std::string::npos) return std::nullopt;
    std::string_view header(content->data(), eol);
    if (next_word(header) != kMagic || next_word(header) != std::to_string(kShape))
        return std::nullopt;
    KeptFile kept;
    kept.sort = next_word(header);
    kept.mark = next_word(header);
    const std::string_view size_text = next_word(header);
    const std::string_view hash = next_word(header);
    size_t size = 0;
    const auto parsed =
        std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (parsed.ec != std::errc() || parsed.ptr != size_text.data() + size_text.size() ||
        !header.empty() || kept.sort.empty() || kept.mark.empty())
        return std::nullopt;
    const std::string_view text = std::string_view(*content).substr(eol + 1);
    if (text.size() != size || hash_hex(text) != hash) return std::nullopt;
    kept.text.assign(text);
    return kept;
}

// Adopts the kept answer when the library carries its mark now. The stamp is read before and
// after the mark: equal, no commit came between, and the answer is current at that stamp.
bool adopt_if_current(db::Connection& conn, KeptFile& kept) {
    const auto before = catalogue_stamp(conn);
    const auto mark = read_catalogue_mark(conn);
    const auto after = catalogue_stamp(conn);
    if (!before || !mark || !after || *before != *after || *mark != kept.mark) return false;
    adopt_album_answer(conn, kept.sort, *before,
                       std::make_shared<const std::string>(std::move(kept.text)));
    return true;
}

}  // namespace

Status prepare_album_answer(db::Connection& conn, const fs::path& file) {
    auto kept = read_kept(file);
    if (kept && adopt_if_current(conn, *kept)) return {};
    ZN_TRY_STATUS(album_answer(conn, kept ? kept->sort : "name"));
    return {};
}

Status write_kept_album_answer(const fs::path& file, std::string_view sort, std::string_view mark,
                               const std::string& text) {
    const std::string header =
        fmt::format("{} {} {} {} {} {}\n", kMagic, kShape, sort, mark, text.size(), hash_hex(text));
    std::string content;
    content.reserve(header.size() + text.size());
    content.append(header).append(text);
    if (!platform::write_file_atomically(
            file, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size())))
        return AppError::msg("Could not keep the albums answer in " + file.string());
    return {};
}

Status keep_album_answer(db::Connection& conn, const fs::path& file) {
    const auto answer = current_album_answer(conn);
    if (!answer) return {};
    ZN_TRY(const std::string mark, read_catalogue_mark(conn));
    // The mark belongs to the answer only if nothing was committed since it was written.
    ZN_TRY(const CatalogueStamp now, catalogue_stamp(conn));
    if (now != answer->stamp) return {};
    return write_kept_album_answer(file, answer->sort, mark, *answer->text);
}

}  // namespace zunavo
