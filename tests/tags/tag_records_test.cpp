/*
 * Checks the conversions between tag records and their text forms: patches from JSON, numbers from
 * patch texts, backups to JSON and back, the patch that undoes an edit, and the report of a write.
 * No file or database is involved; each test calls the functions on values made in place. Error
 * messages are compared in full, so a change of wording, or of a reported line and column, fails
 * here.
 */
#include <gtest/gtest.h>

#include "tags/backup.h"
#include "tags/tag_records.h"

namespace zunavo {
namespace {

// Unknown keys are ignored, and since names are case-sensitive "Title" is one of them. With both
// year and album wrong, the album is reported although it comes second in the text. An array gives
// the fields by position with a boolean twelfth: eleven elements pass, so the last may be left
// out, while 3 and 13 are refused.
TEST(TagPatchJson, ReadsObjectsAndArraysWithTheReadersMessages) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: read
    } cases[] = {
        {R"({})", nullptr},
        {R"({"Title":"x","other":[1]})", nullptr},
        {R"({"year":"2001","title":null,"album":""})", nullptr},
        {R"({"year":2001})", "invalid type: integer `2001`, expected a string"},
        {R"({"year":2,"album":1})", "invalid type: integer `1`, expected a string"},
        {R"({"clearArtwork":null})", "invalid type: null, expected a boolean"},
        {R"({"title":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"title":[]})", "invalid type: sequence, expected a string"},
        {R"({"title":{}})", "invalid type: map, expected a string"},
        {R"([null,null,null,null,null,null,null,null,null,null,null])", nullptr},
        {R"([1,2,3])", "invalid length 3, expected struct TagPatch with 12 elements"},
        {R"([null,null,null,null,null,null,null,null,null,null,null,false,null])",
         "invalid length 13, expected fewer elements in array"},
        {R"(null)", "invalid type: null, expected struct TagPatch"},
        {R"("x")", "invalid type: string \"x\", expected struct TagPatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = tag_patch_from_json(Json::parse(c.json));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error().text();
        }
    }
    // Null and "" mean different things: null leaves the field unset, so a write doesn't touch it,
    // while "" is a value that removes it.
    const auto p = tag_patch_from_json(
        Json::parse(R"({"year":"2001","title":null,"album":"","clearArtwork":true})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->year, "2001");
    EXPECT_FALSE(p->title);
    EXPECT_EQ(p->album, "");
    EXPECT_TRUE(p->clear_artwork);
    // Clearing the artwork counts as touching the cover even though no image path is given.
    EXPECT_TRUE(p->touches_cover());
}

// There are three good outcomes: no text means unchanged, a blank text means clear, and digits
// give a number.
TEST(PatchNumber, ParsesTrimmedUnsignedDecimals) {
    EXPECT_TRUE(std::holds_alternative<NumberUnchanged>(*parse_patch_number(std::nullopt)));
    EXPECT_TRUE(std::holds_alternative<NumberClear>(*parse_patch_number(" \t")));
    // Outer blanks, one plus sign and leading zeros are accepted, so " +007 " gives 7.
    EXPECT_EQ(std::get<uint32_t>(*parse_patch_number(" +007 ")), 7u);
    EXPECT_EQ(std::get<uint32_t>(*parse_patch_number("0")), 0u);
    // The largest 32-bit value passes and one more is refused below. The tighter limit on years
    // isn't applied at this stage.
    EXPECT_EQ(std::get<uint32_t>(*parse_patch_number("4294967295")), 4294967295u);
    // Only ASCII digits count, so the last entry, written in Arabic-Indic digits, is refused too.
    for (const char* bad : {"+", "-5", "1 2", "1.5", "4294967296", "0x10", "++1", "١٢"})
        EXPECT_EQ(parse_patch_number(std::string(bad)).error().text(),
                  "\"" + std::string(bad) + "\" isn't a number");
}

TEST(BackupJson, WritesCompactlyAndReadsBackStrictly) {
    Backup b;
    b.fields.title = "Tí\"tle";
    b.fields.year = 1999;
    b.fields.has_artwork = true;
    b.cover_touched = true;
    const std::string text = backup_to_json_text(b);
    // The exact text matters: unset fields are written as null and not left out, the quote is
    // escaped, and the accented letter stays as UTF-8.
    EXPECT_EQ(
        text,
        R"({"fields":{"title":"Tí\"tle","artist":null,"album":null,"albumArtist":null,"composer":null,)"
        R"("genre":null,"year":1999,"track":null,"disc":null,"lyrics":null,"hasArtwork":true},)"
        R"("cover_touched":true})");
    const auto back = backup_from_json_text(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->fields, b.fields);
    EXPECT_TRUE(back->cover_touched);

    // This text is 32 characters long, which explains the columns below. After the 10 characters
    // of {"fields": it ends at column 42, so a closing brace is column 43, and a second "fields"
    // key after a comma ends at column 51.
    const std::string fields = R"({"title":"a","hasArtwork":false})";
    // Of the song's fields only hasArtwork is required. Unknown keys are skipped and arrays are
    // accepted, but a repeated key is an error. A negative year is valid here, unlike in the text
    // of a patch.
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {R"({"fields":)" + fields + R"(,"cover_touched":false,"extra":[1,2]})", nullptr},
        {R"([)" + fields + R"(,true])", nullptr},
        {R"({"fields":[null,null,null,null,null,null,-3,null,null,null,false],"cover_touched":false})",
         nullptr},
        {R"({"fields":)" + fields + R"(,"fields":)" + fields + R"(,"cover_touched":false})",
         "duplicate field `fields` at line 1 column 51"},
        {R"({"fields":)" + fields + "}", "missing field `cover_touched` at line 1 column 43"},
        {"{\"fields\":{\"hasArtwork\":false},\n\"cover_touched\":1}",
         "invalid type: integer `1`, expected a boolean at line 2 column 17"},
        {R"({"fields":{"title":"a"},"cover_touched":false})",
         "missing field `hasArtwork` at line 1 column 23"},
        {R"({"fields":{"year":1.5,"hasArtwork":false},"cover_touched":false})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
        {R"([)" + fields + "]",
         "invalid length 1, expected struct Backup with 2 elements at line 1 column 34"},
        {R"("x")", "invalid type: string \"x\", expected struct Backup at line 1 column 3"},
        {R"([)" + fields + R"(,true,1])",
         "invalid length 3, expected fewer elements in array at line 1 column 41"},
        {R"({"fields":)",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal at line 1 column 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = backup_from_json_text(c.json);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error().text();
        }
    }
}

// Fields the song didn't have become "" and not unset, because only an empty text makes the writer
// remove what the edit had added.
TEST(RestorePatch, SetsEveryFieldTheSongHadAndClearsTheRest) {
    TagFields f;
    f.title = "Song";
    f.year = -5;
    f.track = 3;
    const TagPatch p = restore_patch(f);
    EXPECT_EQ(p.title, "Song");
    EXPECT_EQ(p.artist, "");
    EXPECT_EQ(p.lyrics, "");
    // The number is simply turned into its decimal text, with no range check.
    EXPECT_EQ(p.year, "-5");
    EXPECT_EQ(p.track, "3");
    EXPECT_EQ(p.disc, "");
    // The patch says nothing about the cover, so an undo has to pass that separately.
    EXPECT_FALSE(p.artwork_path);
    EXPECT_FALSE(p.clear_artwork);
}

TEST(WriteReportJson, IsCompactInFieldOrder) {
    // The paths of the written songs are listed here because something failed; the second report,
    // without failures, leaves them out. An empty note is left out as well.
    WriteReport r{2, {"/m/c.mp3", "/m/d.mp3"}, {{"/m/a \"b\".mp3", "Can't read tags: x"}}, {}};
    EXPECT_EQ(write_report_to_json(r).dump(),
              R"({"written":2,"writtenPaths":["/m/c.mp3","/m/d.mp3"],)"
              R"("failed":[{"path":"/m/a \"b\".mp3","error":"Can't read tags: x"}]})");
    // Nothing failed: every song asked for was written. A note goes last.
    EXPECT_EQ(write_report_to_json({1, {"/m/c.mp3"}, {}, "later"}).dump(),
              R"({"written":1,"failed":[],"note":"later"})");
}

}  // namespace
}  // namespace zunavo
