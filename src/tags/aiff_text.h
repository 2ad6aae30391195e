#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

namespace zunavo {

// The words an AIFF file keeps in its own text chunks: NAME, AUTH, ANNO and "(c) " (title,
// author, annotations and copyright). The tag component reads only an AIFF file's ID3 chunk.
struct AiffText {
    TagLib::String name;
    TagLib::String author;
    TagLib::StringList annotations;
    TagLib::String copyright;

    bool empty() const {
        return name.isEmpty() && author.isEmpty() && annotations.isEmpty() && copyright.isEmpty();
    }
};

// Reads `size` bytes at `offset` (fewer at the end of the file).
using ReadAt = std::function<std::string(uint64_t offset, size_t size)>;

// Walks the chunks of an AIFF or AIFF-C file of `file_size` bytes. Bounded: a chunk that runs
// past the file or its FORM ends the walk, at most a few thousand chunks are looked at and at
// most 64 KiB of each text and 1 MiB of all annotations are read. Text that is not UTF-8 is read as
// Latin-1; NUL padding at the end is dropped.
AiffText read_aiff_text(uint64_t file_size, const ReadAt& read);

// The text chunks as a tag, read only: TITLE, ARTIST, COMMENT and COPYRIGHT.
class AiffTextTag final : public TagLib::Tag {
  public:
    explicit AiffTextTag(AiffText text) : text_(std::move(text)) {}

    // The text chunks of an opened AIFF file; nothing when it has none. Reads through the
    // component's file and leaves its position as it was.
    static std::unique_ptr<AiffTextTag> read(TagLib::File& file);

    // Tag::properties() is not virtual: callers reach this through tag_properties().
    TagLib::PropertyMap properties() const;

    TagLib::String title() const override { return text_.name; }
    TagLib::String artist() const override { return text_.author; }
    TagLib::String album() const override { return {}; }
    TagLib::String comment() const override {
        return text_.annotations.isEmpty() ? TagLib::String() : text_.annotations.front();
    }
    TagLib::String genre() const override { return {}; }
    unsigned int year() const override { return 0; }
    unsigned int track() const override { return 0; }
    void setTitle(const TagLib::String&) override {}
    void setArtist(const TagLib::String&) override {}
    void setAlbum(const TagLib::String&) override {}
    void setComment(const TagLib::String&) override {}
    void setGenre(const TagLib::String&) override {}
    void setYear(unsigned int) override {}
    void setTrack(unsigned int) override {}
    bool isEmpty() const override { return text_.empty(); }

  private:
    AiffText text_;
};

}  // namespace zunavo
