/*
 * Lists the tags an opened TagLib file holds and picks the one that supplies a song's words.
 * file_tag_set tells the format from the file object's concrete class, notes the main tag and
 * lists the tags present. FileTagSet::words then takes each candidate's items through
 * tag_properties and tests them with has_words, main tag first. The listed pointers belong to the
 * TagLib file, apart from the AIFF text tag, which the set owns, so a set must not be used after
 * its file is gone.
 */
#include "tags/tag_properties.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <string>

#include "text/unicode.h"

namespace zunavo {

TagLib::PropertyMap tag_properties(const TagLib::Tag& tag) {
    using namespace TagLib;
    // properties() binds to the pointer's static type, so each cast is what selects that kind's
    // own version.
    if (auto* t = dynamic_cast<const ID3v2::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const Ogg::XiphComment*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const MP4::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const APE::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const RIFF::Info::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const ID3v1::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const AiffTextTag*>(&tag)) return t->properties();
    return tag.properties();
}

bool has_words(const TagLib::PropertyMap& items) {
    static const char* const kKeys[] = {
        "TITLE", "ARTIST", "ALBUM",       "ALBUMARTIST", "COMPOSER",       "GENRE",
        "DATE",  "YEAR",   "TRACKNUMBER", "DISCNUMBER",  "UNSYNCEDLYRICS", "LYRICS",
    };
    for (const char* key : kKeys) {
        // Only a key's first value counts: a TITLE of blank followed by "Song" is no word here. A
        // value of white space alone counts as missing.
        const auto it = items.find(key);
        if (it != items.end() && !it->second.isEmpty() &&
            !text::trim_white_space(it->second.front().to8Bit(true)).empty())
            return true;
    }
    return false;
}

WordsTag FileTagSet::words() const {
    TagLib::PropertyMap main_items;
    if (main) {
        main_items = tag_properties(*main);
        if (has_words(main_items)) {
            WordsTag words{main, std::move(main_items)};
            // Reached only when the cut ID3 chunk still holds some words. If it holds none, the
            // loop over in_file_order below takes the text chunks as a tag of their own, and
            // merged stays false.
            if (aiff_text && main_cut)
                for (const auto& [key, values] : tag_properties(*aiff_text)) {
                    // A map of this one key lets has_words judge it alone, so a comment or a blank
                    // value is not merged. A key the main tag already has stays as it is, even
                    // when its value is blank.
                    TagLib::PropertyMap one;
                    one.insert(key, values);
                    if (words.items.contains(key) || !has_words(one)) continue;
                    words.items.insert(key, values);
                    words.merged = true;
                }
            return words;
        }
    }
    for (TagLib::Tag* t : in_file_order) {
        if (t == main) continue;
        TagLib::PropertyMap items = tag_properties(*t);
        if (has_words(items)) return {t, std::move(items)};
    }
    // No tag holds words, so the main tag's items, read above and not yet moved, are returned as
    // they are.
    if (main) return {main, std::move(main_items)};
    if (in_file_order.empty()) return {};
    return {in_file_order.front(), tag_properties(*in_file_order.front())};
}

FileTagSet file_tag_set(TagLib::File& file, bool id3_chunk_cut) {
    using namespace TagLib;
    FileTagSet s;
    s.main_cut = id3_chunk_cut;
    const auto add = [&s](Tag* t) {
        if (t) s.in_file_order.push_back(t);
    };
    // TagLib's accessors may return a tag object even when the file has no such tag, so the
    // has...() checks decide what is listed. The order of the add calls matters: words() falls
    // back in it, here from ID3v2 to APE to ID3v1.
    if (auto* f = dynamic_cast<MPEG::File*>(&file)) {
        s.main = f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr;
        add(s.main);
        add(f->hasAPETag() ? f->APETag() : nullptr);
        add(f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr);
    } else if (auto* f = dynamic_cast<RIFF::WAV::File*>(&file)) {
        s.main = f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr;
        add(s.main);
        add(f->hasInfoTag() ? f->InfoTag() : nullptr);
    } else if (auto* f = dynamic_cast<RIFF::AIFF::File*>(&file)) {
        s.main = f->hasID3v2Tag() ? f->tag() : nullptr;
        add(s.main);
        s.aiff_text = AiffTextTag::read(file);
        // The list points at the object and not at the unique_ptr, so the pointer stays valid when
        // the set is moved.
        add(s.aiff_text.get());
    } else if (auto* f = dynamic_cast<FLAC::File*>(&file)) {
        s.main = f->hasXiphComment() ? f->xiphComment() : nullptr;
        // An ID3v2 tag stands ahead of the FLAC stream, so it is listed before the main tag.
        add(f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr);
        add(s.main);
        add(f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr);
    } else if (auto* f = dynamic_cast<MP4::File*>(&file)) {
        s.main = f->hasMP4Tag() ? f->tag() : nullptr;
        add(s.main);
    } else if (dynamic_cast<Ogg::File*>(&file)) {
        // Vorbis, Opus, Speex and FLAC in Ogg carry one Vorbis comment.
        s.main = dynamic_cast<Ogg::XiphComment*>(file.tag());
        add(s.main);
    } else if (auto* f = dynamic_cast<APE::File*>(&file)) {
        s.main = f->hasAPETag() ? f->APETag() : nullptr;
        add(s.main);
        add(f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr);
    } else if (auto* f = dynamic_cast<MPC::File*>(&file)) {
        s.main = f->hasAPETag() ? f->APETag() : nullptr;
        add(s.main);
        add(f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr);
    } else if (auto* f = dynamic_cast<WavPack::File*>(&file)) {
        s.main = f->hasAPETag() ? f->APETag() : nullptr;
        add(s.main);
        add(f->hasID3v1Tag() ? f->ID3v1Tag() : nullptr);
    } else if (file.tag() && !file.tag()->isEmpty()) {
        // A format without a main kind: whatever tag it has.
        add(file.tag());
    }
    return s;
}

}  // namespace zunavo
