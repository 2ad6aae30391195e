/*
 * Extracts the text chunks of an AIFF file and presents them as a TagLib tag. The walk checks the
 * FORM header, then steps from chunk to chunk through a caller-supplied read function, so it knows
 * nothing of TagLib's file class. The tag's factory supplies that function, restores the file
 * position afterwards and returns a tag only if some text was found.
 */
#include "tags/aiff_text.h"

#include "text/unicode.h"

namespace zunavo {

namespace {

constexpr size_t kMaxChunks = 4096;
constexpr size_t kMaxText = size_t{64} << 10;
// All annotations kept of one file: a file may hold thousands of them.
constexpr size_t kMaxAnnotations = size_t{1} << 20;

// Needs at least four bytes. The casts through uint8_t keep bytes of 0x80 and above from
// sign-extending; 00 00 01 02 gives 258.
uint32_t be32(std::string_view b) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[3]));
}

// Padding goes first, so a text of NULs alone comes out empty. Latin-1 gives every byte a
// character, so the fallback cannot fail.
TagLib::String decode(std::string bytes) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    if (text::is_valid_utf8(bytes)) return TagLib::String(bytes, TagLib::String::UTF8);
    return TagLib::String(bytes, TagLib::String::Latin1);
}

}  // namespace

AiffText read_aiff_text(uint64_t file_size, const ReadAt& read) {
    AiffText out;
    const std::string header = read(0, 12);
    if (header.size() < 12 || header.compare(0, 4, "FORM") != 0 ||
        (header.compare(8, 4, "AIFF") != 0 && header.compare(8, 4, "AIFC") != 0))
        return out;
    // The chunks lie within the FORM and within the file, whichever ends first.
    const uint64_t end = std::min<uint64_t>(file_size, uint64_t{8} + be32(header.substr(4, 4)));
    uint64_t at = 12;
    size_t annotated = 0;
    for (size_t n = 0; n < kMaxChunks && at + 8 <= end; ++n) {
        const std::string chunk = read(at, 8);
        if (chunk.size() < 8) break;
        const std::string id = chunk.substr(0, 4);
        const uint64_t size = be32(std::string_view(chunk).substr(4, 4));
        const uint64_t data = at + 8;
        // The loop condition keeps data at or below end, so this subtraction cannot wrap.
        if (size > end - data) break;  // a damaged size: nothing after it can be trusted
        TagLib::String* field = id == "NAME"   ? &out.name
                                : id == "AUTH" ? &out.author
                                : id == "(c) " ? &out.copyright
                                               : nullptr;
        const bool annotation = id == "ANNO" && annotated < kMaxAnnotations;
        // The first non-empty NAME, AUTH or "(c) " wins; a blank one leaves the field open for a
        // later chunk.
        if ((field && field->isEmpty()) || annotation) {
            // An annotation gets what is left of the total: with 1,048,000 bytes kept, at most 576
            // more are read.
            const size_t limit = field ? kMaxText : std::min(kMaxText, kMaxAnnotations - annotated);
            const std::string bytes =
                read(data, static_cast<size_t>(std::min<uint64_t>(size, limit)));
            const TagLib::String text = decode(bytes);
            if (!text.isEmpty()) {
                if (field) {
                    *field = text;
                } else {
                    out.annotations.append(text);
                    annotated += bytes.size();
                }
            }
        }
        // A chunk at 12 with 5 data bytes has its data at 20, so the next starts at 20 + 5 + 1 =
        // 26. The full size is skipped even when less was read.
        at = data + size + (size & 1);  // chunks start at even offsets
    }
    return out;
}

std::unique_ptr<AiffTextTag> AiffTextTag::read(TagLib::File& file) {
    const auto position = file.tell();
    const auto length = file.length();
    AiffText text =
        length <= 0
            ? AiffText{}
            : read_aiff_text(static_cast<uint64_t>(length), [&](uint64_t offset, size_t size) {
                  file.seek(static_cast<long>(offset));
                  const TagLib::ByteVector b = file.readBlock(static_cast<unsigned long>(size));
                  return std::string(b.data(), b.size());
              });
    // Reads may have left end-of-file or error flags set; they are reset before the position is
    // restored.
    file.clear();
    file.seek(position);
    if (text.empty()) return nullptr;
    return std::make_unique<AiffTextTag>(std::move(text));
}

// Empty fields get no key. COMMENT carries every annotation as its own value, while comment()
// returns just the first.
TagLib::PropertyMap AiffTextTag::properties() const {
    TagLib::PropertyMap map;
    if (!text_.name.isEmpty()) map.insert("TITLE", TagLib::StringList(text_.name));
    if (!text_.author.isEmpty()) map.insert("ARTIST", TagLib::StringList(text_.author));
    if (!text_.annotations.isEmpty()) map.insert("COMMENT", text_.annotations);
    if (!text_.copyright.isEmpty()) map.insert("COPYRIGHT", TagLib::StringList(text_.copyright));
    return map;
}

}  // namespace zunavo
