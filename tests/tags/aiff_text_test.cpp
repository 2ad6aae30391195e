// The text chunks of AIFF files, walked over bytes made to show each rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/aiff_text.h"

namespace zunavo {
namespace {

// Big-endian, as AIFF stores its sizes: 1000 becomes the bytes 00 00 03 E8. Each cast keeps the
// low eight bits of the shifted value.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// One chunk, padded to an even length.
std::string chunk(const std::string& id, const std::string& data) {
    // The size counts the data without its padding: "abc" claims 3 bytes and takes 12, eight of
    // header, three of data and one NUL.
    std::string out = id + be32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() % 2) out.push_back('\0');
    return out;
}

// A FORM of this type holding these chunks; `form_size` overrides the size it claims.
std::string form(const std::string& chunks, const std::string& type = "AIFF",
                 std::optional<uint32_t> form_size = std::nullopt) {
    // The claimed size leaves out the eight bytes of "FORM" and the size itself but counts the
    // four of the type: one NAME chunk of "Song", 12 bytes long, gives 16.
    return "FORM" + be32(form_size.value_or(static_cast<uint32_t>(4 + chunks.size()))) + type +
           chunks;
}

AiffText read(const std::string& bytes) {
    // The walk gets a callback over the string in place of a file. A read that crosses the end
    // comes back short and one at or past it empty; without the test, substr would throw for an
    // offset beyond the end.
    return read_aiff_text(bytes.size(), [&](uint64_t offset, size_t size) {
        return offset >= bytes.size() ? std::string() : bytes.substr(offset, size);
    });
}

std::string utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

TEST(AiffText, ReadsTheTextChunksAmongOthers) {
    const std::string comm = chunk("COMM", std::string(18, '\1'));
    // The FORM size given by hand is 18, four for the type and 14 for the NAME chunk with
    // "inside", so the AUTH chunk is in the file but outside the FORM. The text with NUL padding
    // is built with an explicit length, as the constructor would otherwise stop at the first NUL.
    struct Case {
        const char* what;
        std::string bytes;
        std::string name, author, copyright;
        std::vector<std::string> annotations;
    } cases[] = {
        {"all four beside the sound chunks",
         form(comm + chunk("NAME", "Song") + chunk("AUTH", "Singer") + chunk("ANNO", "first") +
              chunk("(c) ", "2001 Label") + chunk("SSND", std::string(9, '\0'))),
         "Song",
         "Singer",
         "2001 Label",
         {"first"}},
        {"an odd length is padded to the next chunk",
         form(chunk("NAME", "abc") + chunk("AUTH", "Me")),
         "abc",
         "Me",
         "",
         {}},
        {"AIFF-C", form(chunk("NAME", "Compressed"), "AIFC"), "Compressed", "", "", {}},
        {"Latin-1 text and NUL padding",
         form(chunk("NAME", "Caf\xe9") + chunk("AUTH", std::string("Name\0\0", 6))),
         "Café",
         "Name",
         "",
         {}},
        {"UTF-8 text", form(chunk("NAME", "இசை")), "இசை", "", "", {}},
        {"the first NAME counts, every ANNO",
         form(chunk("NAME", "one") + chunk("NAME", "two") + chunk("ANNO", "a") +
              chunk("ANNO", "b")),
         "one",
         "",
         "",
         {"a", "b"}},
        {"an empty NAME leaves room for a later one",
         form(chunk("NAME", "") + chunk("NAME", "later")),
         "later",
         "",
         "",
         {}},
        {"a chunk that runs past the file ends the walk",
         form(chunk("NAME", "kept") + "AUTH" + be32(1000) + "short"),
         "kept",
         "",
         "",
         {}},
        {"chunks past the FORM's end are not its own",
         form(chunk("NAME", "inside"), "AIFF", 4 + 14) + chunk("AUTH", "outside"),
         "inside",
         "",
         "",
         {}},
        {"a WAV file", "RIFF" + be32(12) + "WAVE" + chunk("NAME", "no"), "", "", "", {}},
        {"a file shorter than its header", "FORM", "", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AiffText t = read(c.bytes);
        EXPECT_EQ(utf8(t.name), c.name);
        EXPECT_EQ(utf8(t.author), c.author);
        EXPECT_EQ(utf8(t.copyright), c.copyright);
        std::vector<std::string> annotations;
        for (const auto& a : t.annotations) annotations.push_back(utf8(a));
        EXPECT_EQ(annotations, c.annotations);
    }
}

TEST(AiffText, ManyTinyChunksEndTheWalkInBoundedTime) {
    // Each 8-byte header is a read: a file of nothing but empty chunks stops after a few
    // thousand, and a NAME far behind them is not looked for.
    std::string chunks;
    for (int i = 0; i < 100'000; ++i) chunks += chunk("FILL", "");
    size_t reads = 0;
    // The FORM claims its full size, 800,016 bytes, so neither the file's end nor a short FORM can
    // end the walk before the NAME.
    const std::string bytes = form(chunks + chunk("NAME", "far"));
    const AiffText t = read_aiff_text(bytes.size(), [&](uint64_t offset, size_t size) {
        ++reads;
        return bytes.substr(offset, size);
    });
    EXPECT_TRUE(t.empty());
    EXPECT_LT(reads, 10'000u);
}

}  // namespace
}  // namespace zunavo
