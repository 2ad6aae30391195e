#pragma once

#include <memory>
#include <vector>

#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include "tags/aiff_text.h"

namespace zunavo {

// The tag's full item map (album artist, composer, disc number, ReplayGain...). Tag::properties()
// is not virtual in TagLib 1.x and gives only the basic fields: this asks the concrete tag kind.
TagLib::PropertyMap tag_properties(const TagLib::Tag& tag);

// Whether the items hold any of the words a song is shown with: titles, names, genre, date,
// numbers or lyrics (a picture or a comment alone are not).
bool has_words(const TagLib::PropertyMap& items);

// The tag a file's words are read from, with its items.
struct WordsTag {
    TagLib::Tag* tag = nullptr;
    TagLib::PropertyMap items;
    // The items hold words of another tag too (an AIFF file's text chunks filling what its ID3
    // chunk lacks).
    bool merged = false;
};

// A file's tags as the library scan and the tag editor both read them.
struct FileTagSet {
    // The tag of the format's main kind (ID3v2; MP4 items; Vorbis comments; APE), when the file
    // has one. A writer sets it to the tag it is changing.
    TagLib::Tag* main = nullptr;
    // Every tag of the file in the order the file holds them, the main one included.
    std::vector<TagLib::Tag*> in_file_order;
    // An AIFF file's text chunks, which the component does not read (owned here).
    std::unique_ptr<AiffTextTag> aiff_text;
    // The main tag is an ID3 chunk cut short: the text chunks fill the words it lacks.
    bool main_cut = false;

    // The main tag when it holds words; else the first other tag that does (a WAV file whose
    // ID3 chunk holds only a cover shows the words of its INFO list); else the main tag, else
    // the first tag. No tag when the file has none. The text chunks of an AIFF file whose ID3
    // chunk was cut short fill the items it lacks (a title kept only in the NAME chunk).
    WordsTag words() const;
};

// The tags of a file the component opened, of any format; `id3_chunk_cut` as TagView tells.
FileTagSet file_tag_set(TagLib::File& file, bool id3_chunk_cut = false);

}  // namespace zunavo
