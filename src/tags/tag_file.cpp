// The tag component's adapter: which tag of a file the editor works on, its items per tag kind,
// its pictures, and saving only that tag.
#include "tags/tag_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacproperties.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <variant>

#include "core/file_read.h"
#include "formats/frame_headers.h"
#include "formats/zero_runs.h"
#include "platform/file_replacement.h"
#include "tags/file_stream.h"
#include "tags/id3v2_census.h"
#include "tags/tag_properties.h"
#include "text/unicode.h"

namespace zunavo {

namespace {

using TagLib::String;

enum class Role {
    Title,
    Artist,
    Album,
    AlbumArtist,
    Composer,
    Genre,
    Date,
    Year,
    Track,
    Disc,
    Lyrics,
    UnsyncedLyrics
};

std::string utf8(const String& s) {
    return s.to8Bit(true);
}
String tstr(std::string_view s) {
    return String(std::string(s), String::UTF8);
}

// An unsigned 32-bit decimal with an optional "+". A "/total" suffix, as number frames and
// comments often carry, is allowed and ignored: the total is a role of its own.
std::optional<int64_t> parse_item_number(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (const size_t slash = t.find('/'); slash != std::string_view::npos) t = t.substr(0, slash);
    if (t.empty() || t.front() < '0' || t.front() > '9') return std::nullopt;
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

// A date read leniently: leading white space, then a year of up to four digits, optionally
// followed by month, day and time. The year 0 counts as none.
std::optional<int64_t> parse_date_year(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    size_t j = i;
    while (j < t.size() && j - i < 4 && t[j] >= '0' && t[j] <= '9') ++j;
    if (j - i != 4) return std::nullopt;
    if (j < t.size() && t[j] != '-' && t[j] != 'T' && t[j] != ' ') return std::nullopt;
    int64_t year = 0;
    std::from_chars(t.data() + i, t.data() + j, year);
    if (year == 0) return std::nullopt;
    return year;
}

// One tag of a file as the editor sees it: items by role and the pictures.
class TagAccess {
  public:
    virtual ~TagAccess() = default;
    // The first item's text; nothing when there is no item or it is not text.
    virtual std::optional<std::string> first_text(Role role) const = 0;
    virtual std::optional<int64_t> first_number(Role role) const {
        const auto t = first_text(role);
        return t ? parse_item_number(*t) : std::nullopt;
    }
    virtual void remove(Role) {}
    // Replaces the role's items by one; false when this kind has no item of that role.
    virtual bool set_text(Role, const std::string&) { return false; }
    virtual void set_number(Role role, uint32_t n) { set_text(role, std::to_string(n)); }
    virtual bool has_pictures() const { return false; }
    virtual std::optional<std::string> cover_bytes() const { return std::nullopt; }
    virtual void remove_front_covers() {}
    virtual void add_front_cover(const std::string&, const std::string&) {}
    virtual void set_front_cover(const std::string& bytes, const std::string& mime) {
        remove_front_covers();
        add_front_cover(bytes, mime);
    }
};

// ---- ID3v2 -------------------------------------------------------------------------------

const char* id3_frame(Role role) {
    switch (role) {
        case Role::Title:
            return "TIT2";
        case Role::Artist:
            return "TPE1";
        case Role::Album:
            return "TALB";
        case Role::AlbumArtist:
            return "TPE2";
        case Role::Composer:
            return "TCOM";
        case Role::Genre:
            return "TCON";
        case Role::Date:
            return "TDRC";
        case Role::Track:
            return "TRCK";
        case Role::Disc:
            return "TPOS";
        case Role::UnsyncedLyrics:
            return "USLT";
        default:
            return nullptr;
    }
}

class Id3v2Access final : public TagAccess {
  public:
    explicit Id3v2Access(TagLib::ID3v2::Tag* tag) : tag_(tag) {}

    std::optional<std::string> first_text(Role role) const override {
        const char* id = id3_frame(role);
        if (!id) return std::nullopt;
        const auto& frames = tag_->frameList(id);
        if (frames.isEmpty()) return std::nullopt;
        if (role == Role::UnsyncedLyrics) {
            auto* f = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frames.front());
            return f ? std::optional(utf8(f->text())) : std::nullopt;
        }
        auto* f = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
        if (!f || f->fieldList().isEmpty()) return std::nullopt;
        std::string text = utf8(f->fieldList().front());
        if (role == Role::Genre) {
            // A genre may be the number of an ID3v1 genre, bare or in parentheses.
            std::string_view n = text;
            if (n.size() > 2 && n.front() == '(' && n.back() == ')') n = n.substr(1, n.size() - 2);
            int index = -1;
            const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), index);
            if (ec == std::errc() && end == n.data() + n.size() && index >= 0) {
                const String name = TagLib::ID3v1::genre(index);
                if (!name.isEmpty()) return utf8(name);
            }
        }
        return text;
    }

    void remove(Role role) override {
        if (const char* id = id3_frame(role)) tag_->removeFrames(id);
    }

    bool set_text(Role role, const std::string& text) override {
        const char* id = id3_frame(role);
        if (!id) return false;
        tag_->removeFrames(id);
        if (role == Role::UnsyncedLyrics) {
            auto frame = std::make_unique<TagLib::ID3v2::UnsynchronizedLyricsFrame>(String::UTF8);
            frame->setLanguage("XXX");
            frame->setDescription(String());
            frame->setText(tstr(text));
            tag_->addFrame(frame.release());  // the tag owns its frames
            return true;
        }
        auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
            TagLib::ByteVector(id), String::UTF8);
        frame->setText(tstr(text));
        tag_->addFrame(frame.release());
        return true;
    }

    bool has_pictures() const override { return !tag_->frameList("APIC").isEmpty(); }

    std::optional<std::string> cover_bytes() const override {
        const TagLib::ID3v2::AttachedPictureFrame* first = nullptr;
        for (auto* frame : tag_->frameList("APIC")) {
            auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (!pic) continue;
            if (pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) return bytes(*pic);
            if (!first) first = pic;
        }
        return first ? std::optional(bytes(*first)) : std::nullopt;
    }

    void remove_front_covers() override {
        const auto frames = tag_->frameList("APIC");  // a copy: removing changes the list
        for (auto* frame : frames) {
            auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (pic && pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
                tag_->removeFrame(pic, true);
        }
    }

    void add_front_cover(const std::string& data, const std::string& mime) override {
        auto pic = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
        pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        pic->setMimeType(mime);
        pic->setPicture(TagLib::ByteVector(data.data(), static_cast<unsigned>(data.size())));
        tag_->addFrame(pic.release());
    }

  private:
    static std::string bytes(const TagLib::ID3v2::AttachedPictureFrame& pic) {
        return std::string(pic.picture().data(), pic.picture().size());
    }
    TagLib::ID3v2::Tag* tag_;
};

// ---- MP4 item list -----------------------------------------------------------------------

const char* mp4_atom(Role role) {
    switch (role) {
        case Role::Title:
            return "\251nam";
        case Role::Artist:
            return "\251ART";
        case Role::Album:
            return "\251alb";
        case Role::AlbumArtist:
            return "aART";
        case Role::Composer:
            return "\251wrt";
        case Role::Genre:
            return "\251gen";
        case Role::Date:
            return "\251day";
        case Role::Track:
            return "trkn";
        case Role::Disc:
            return "disk";
        case Role::Lyrics:
            return "\251lyr";
        default:
            return nullptr;
    }
}

class Mp4Access final : public TagAccess {
  public:
    explicit Mp4Access(TagLib::MP4::Tag* tag) : tag_(tag) {}

    std::optional<std::string> first_text(Role role) const override {
        const char* atom = mp4_atom(role);
        if (!atom || !tag_->contains(atom)) return std::nullopt;
        const auto list = tag_->item(atom).toStringList();
        if (list.isEmpty()) return std::nullopt;
        return utf8(list.front());
    }

    std::optional<int64_t> first_number(Role role) const override {
        const char* atom = mp4_atom(role);
        if (!atom || !tag_->contains(atom)) return std::nullopt;
        // Track and disc atoms are number pairs (number, total).
        return tag_->item(atom).toIntPair().first;
    }

    void remove(Role role) override {
        if (const char* atom = mp4_atom(role)) tag_->removeItem(atom);
    }

    bool set_text(Role role, const std::string& text) override {
        const char* atom = mp4_atom(role);
        if (!atom) return false;
        tag_->setItem(atom, TagLib::MP4::Item(TagLib::StringList(tstr(text))));
        return true;
    }

    void set_number(Role role, uint32_t n) override {
        const char* atom = mp4_atom(role);
        // The pair also holds the total, which stays.
        int total = 0;
        if (tag_->contains(atom)) total = tag_->item(atom).toIntPair().second;
        tag_->setItem(atom, TagLib::MP4::Item(static_cast<int>(n), total));
    }

    bool has_pictures() const override { return !covers().isEmpty(); }

    std::optional<std::string> cover_bytes() const override {
        const auto list = covers();
        if (list.isEmpty()) return std::nullopt;
        const auto data = list.front().data();
        return std::string(data.data(), data.size());
    }

    // MP4 pictures carry no type: the first is the front cover, as players show it, and the
    // others stay as they are.
    void remove_front_covers() override {
        TagLib::MP4::CoverArtList list = covers();
        if (list.isEmpty()) return;
        list.erase(list.begin());
        if (list.isEmpty())
            tag_->removeItem("covr");
        else
            tag_->setItem("covr", TagLib::MP4::Item(list));
    }

    void set_front_cover(const std::string& data, const std::string& mime) override {
        TagLib::MP4::CoverArtList list = covers();
        if (list.isEmpty())
            list.append(cover_art(data, mime));
        else
            list.front() = cover_art(data, mime);
        tag_->setItem("covr", TagLib::MP4::Item(list));
    }

  private:
    static TagLib::MP4::CoverArt cover_art(const std::string& data, const std::string& mime) {
        using Art = TagLib::MP4::CoverArt;
        const Art::Format format = mime == "image/png"   ? Art::PNG
                                   : mime == "image/gif" ? Art::GIF
                                   : mime == "image/bmp" ? Art::BMP
                                                         : Art::JPEG;
        return Art(format, TagLib::ByteVector(data.data(), static_cast<unsigned>(data.size())));
    }
    TagLib::MP4::CoverArtList covers() const {
        if (!tag_->contains("covr")) return {};
        return tag_->item("covr").toCoverArtList();
    }
    TagLib::MP4::Tag* tag_;
};

// ---- Vorbis comments ---------------------------------------------------------------------

const char* xiph_field(Role role) {
    switch (role) {
        case Role::Title:
            return "TITLE";
        case Role::Artist:
            return "ARTIST";
        case Role::Album:
            return "ALBUM";
        case Role::AlbumArtist:
            return "ALBUMARTIST";
        case Role::Composer:
            return "COMPOSER";
        case Role::Genre:
            return "GENRE";
        case Role::Date:
            return "DATE";
        case Role::Year:
            return "YEAR";
        case Role::Track:
            return "TRACKNUMBER";
        case Role::Disc:
            return "DISCNUMBER";
        case Role::Lyrics:
            return "LYRICS";
        case Role::UnsyncedLyrics:
            return "UNSYNCEDLYRICS";
    }
    return nullptr;
}

// Pictures live in the FLAC file's own blocks, or in the comment of an Ogg stream.
class XiphAccess final : public TagAccess {
  public:
    XiphAccess(TagLib::Ogg::XiphComment* tag, TagLib::FLAC::File* flac) : tag_(tag), flac_(flac) {}

    std::optional<std::string> first_text(Role role) const override {
        const auto& map = tag_->fieldListMap();
        const auto it = map.find(xiph_field(role));
        if (it == map.end() || it->second.isEmpty()) return std::nullopt;
        return utf8(it->second.front());
    }
    void remove(Role role) override { tag_->removeFields(xiph_field(role)); }
    bool set_text(Role role, const std::string& text) override {
        tag_->addField(xiph_field(role), tstr(text), true);
        return true;
    }

    bool has_pictures() const override { return !pictures().isEmpty(); }
    std::optional<std::string> cover_bytes() const override {
        const TagLib::FLAC::Picture* first = nullptr;
        for (auto* pic : pictures()) {
            if (pic->type() == TagLib::FLAC::Picture::FrontCover) return bytes(*pic);
            if (!first) first = pic;
        }
        return first ? std::optional(bytes(*first)) : std::nullopt;
    }
    void remove_front_covers() override {
        for (auto* pic : pictures()) {
            if (pic->type() != TagLib::FLAC::Picture::FrontCover) continue;
            if (flac_)
                flac_->removePicture(pic, true);
            else
                tag_->removePicture(pic, true);
        }
    }
    void add_front_cover(const std::string& data, const std::string& mime) override {
        auto pic = std::make_unique<TagLib::FLAC::Picture>();
        pic->setType(TagLib::FLAC::Picture::FrontCover);
        pic->setMimeType(mime);
        pic->setData(TagLib::ByteVector(data.data(), static_cast<unsigned>(data.size())));
        if (flac_)
            flac_->addPicture(pic.release());  // the file owns its pictures
        else
            tag_->addPicture(pic.release());
    }

  private:
    TagLib::List<TagLib::FLAC::Picture*> pictures() const {
        return flac_ ? flac_->pictureList() : tag_->pictureList();
    }
    static std::string bytes(const TagLib::FLAC::Picture& pic) {
        return std::string(pic.data().data(), pic.data().size());
    }
    TagLib::Ogg::XiphComment* tag_;
    TagLib::FLAC::File* flac_;
};

// ---- APE ---------------------------------------------------------------------------------

const char* ape_item(Role role) {
    switch (role) {
        case Role::Title:
            return "Title";
        case Role::Artist:
            return "Artist";
        case Role::Album:
            return "Album";
        case Role::AlbumArtist:
            return "Album Artist";
        case Role::Composer:
            return "Composer";
        case Role::Genre:
            return "Genre";
        case Role::Date:
            return "Year";
        case Role::Track:
            return "Track";
        case Role::Disc:
            return "Disc";
        case Role::Lyrics:
            return "Lyrics";
        case Role::UnsyncedLyrics:
            return "UnsyncedLyrics";
        default:
            return nullptr;
    }
}

constexpr const char* kApeFrontCover = "Cover Art (Front)";

class ApeAccess final : public TagAccess {
  public:
    explicit ApeAccess(TagLib::APE::Tag* tag) : tag_(tag) {}

    std::optional<std::string> first_text(Role role) const override {
        const char* name = ape_item(role);
        if (!name) return std::nullopt;
        const auto& map = tag_->itemListMap();
        const auto it = map.find(String(name).upper());
        if (it == map.end() || it->second.type() != TagLib::APE::Item::Text ||
            it->second.values().isEmpty())
            return std::nullopt;
        return utf8(it->second.values().front());
    }
    void remove(Role role) override {
        if (const char* name = ape_item(role)) tag_->removeItem(name);
    }
    bool set_text(Role role, const std::string& text) override {
        const char* name = ape_item(role);
        if (!name) return false;
        tag_->addValue(name, tstr(text), true);
        return true;
    }

    bool has_pictures() const override { return !picture_keys().isEmpty(); }
    std::optional<std::string> cover_bytes() const override {
        const auto keys = picture_keys();
        if (keys.isEmpty()) return std::nullopt;
        const String front = String(kApeFrontCover).upper();
        const String key = keys.contains(front) ? front : keys.front();
        // The value is a file name, a NUL, then the image.
        const auto value = tag_->itemListMap()[key].binaryData();
        const int nul = value.find('\0');
        const unsigned start = nul < 0 ? 0 : static_cast<unsigned>(nul) + 1;
        return std::string(value.data() + start, value.size() - start);
    }
    void remove_front_covers() override { tag_->removeItem(kApeFrontCover); }
    void add_front_cover(const std::string& data, const std::string& mime) override {
        const char* name = mime == "image/png"   ? "cover.png"
                           : mime == "image/gif" ? "cover.gif"
                           : mime == "image/bmp" ? "cover.bmp"
                                                 : "cover.jpg";
        TagLib::ByteVector value(name);
        value.append('\0');
        value.append(TagLib::ByteVector(data.data(), static_cast<unsigned>(data.size())));
        tag_->setData(kApeFrontCover, value);
    }

  private:
    TagLib::StringList picture_keys() const {
        TagLib::StringList keys;
        for (const auto& [key, item] : tag_->itemListMap())
            if (item.type() == TagLib::APE::Item::Binary && key.startsWith("COVER ART"))
                keys.append(key);
        return keys;
    }
    TagLib::APE::Tag* tag_;
};

// ---- Tags that are only read (ID3v1, RIFF INFO, AIFF text chunks, ...) -------------------

class PropertyAccess final : public TagAccess {
  public:
    explicit PropertyAccess(const TagLib::Tag& tag) : props_(tag_properties(tag)) {}
    explicit PropertyAccess(TagLib::PropertyMap items) : props_(std::move(items)) {}

    std::optional<std::string> first_text(Role role) const override {
        const char* key = property(role);
        if (!key) return std::nullopt;
        const auto it = props_.find(key);
        if (it == props_.end() || it->second.isEmpty()) return std::nullopt;
        return utf8(it->second.front());
    }

  private:
    static const char* property(Role role) {
        switch (role) {
            case Role::Date:
                return "DATE";
            case Role::Year:
                return nullptr;
            default:
                return xiph_field(role);
        }
    }
    TagLib::PropertyMap props_;
};

// ---- Choosing the tag ----------------------------------------------------------------------

// The tag the editor works on and how to save it.
struct Located {
    std::unique_ptr<TagAccess> access;
    std::function<bool()> save;
    TagLib::Tag* tag = nullptr;  // the tag the access changes, when it is written
};

TagLib::ID3v2::Version id3_version(TagLib::ID3v2::Tag* tag) {
    return tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

// The access of one of the file's tags, of any kind.
std::unique_ptr<TagAccess> access_of(TagLib::Tag* t, TagLib::File* file) {
    if (!t) return nullptr;
    if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(t)) return std::make_unique<Id3v2Access>(id3);
    if (auto* ape = dynamic_cast<TagLib::APE::Tag*>(t)) return std::make_unique<ApeAccess>(ape);
    if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(t)) return std::make_unique<Mp4Access>(mp4);
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(t)) {
        // A FLAC file keeps its pictures in blocks of their own beside its comment.
        auto* flac = dynamic_cast<TagLib::FLAC::File*>(file);
        return std::make_unique<XiphAccess>(xiph,
                                            flac && flac->xiphComment() == xiph ? flac : nullptr);
    }
    return std::make_unique<PropertyAccess>(*t);
}

// Words from one tag and pictures from another: a file whose main tag holds only a cover shows
// the words of its other tag and the cover of its main one, which is where a write puts both.
class SplitAccess final : public TagAccess {
  public:
    SplitAccess(std::unique_ptr<TagAccess> words, std::unique_ptr<TagAccess> pictures)
        : words_(std::move(words)), pictures_(std::move(pictures)) {}
    std::optional<std::string> first_text(Role role) const override {
        return words_->first_text(role);
    }
    std::optional<int64_t> first_number(Role role) const override {
        return words_->first_number(role);
    }
    bool has_pictures() const override { return pictures_->has_pictures(); }
    std::optional<std::string> cover_bytes() const override { return pictures_->cover_bytes(); }

  private:
    std::unique_ptr<TagAccess> words_;
    std::unique_ptr<TagAccess> pictures_;
};

FileTags fields_of(const TagAccess& tag);

// What the file shows, as the library scan reads it too (file_tag_set): the words of the tag
// chosen for them, the pictures of the main tag. `written` stands for the main tag when a write
// is changing it (it may not be in the file yet).
FileTags read_fields(TagLib::File* file, TagLib::Tag* written = nullptr,
                     bool id3_chunk_cut = false) {
    FileTagSet set = file_tag_set(*file, id3_chunk_cut);
    if (written) set.main = written;
    WordsTag chosen = set.words();
    TagLib::Tag* words = chosen.tag;
    if (!words) return {};
    std::unique_ptr<TagAccess> access =
        chosen.merged ? std::make_unique<PropertyAccess>(std::move(chosen.items))
                      : access_of(words, file);
    if (chosen.merged)
        access = std::make_unique<SplitAccess>(std::move(access), access_of(words, file));
    else if (set.main && set.main != words)
        access = std::make_unique<SplitAccess>(std::move(access), access_of(set.main, file));
    return fields_of(*access);
}

// A WAV or AIFF file whose words live only in its INFO list or text chunks: when the ID3 tag a
// write changes holds no words of its own, those words are copied into it first. Otherwise the
// written ID3 tag, holding only what the edit set, would from then on hide all the others.
void carry_words(TagLib::File* file, TagLib::Tag* written) {
    auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(written);
    if (!id3 || !(dynamic_cast<TagLib::RIFF::WAV::File*>(file) ||
                  dynamic_cast<TagLib::RIFF::AIFF::File*>(file)))
        return;
    FileTagSet set = file_tag_set(*file);
    set.main = written;
    const WordsTag words = set.words();
    if (words.tag == written) return;
    const TagLib::PropertyMap have = id3->properties();
    for (const auto& [key, values] : words.items)
        if (!have.contains(key) && !values.isEmpty())
            id3->addFrame(TagLib::ID3v2::Frame::createTextualFrame(key, values));
}

// The main tag of the file's format, added when missing, with its save; nothing when the format
// has no main kind.
Located locate_main(TagLib::File* file) {
    using namespace TagLib;
    if (auto* f = dynamic_cast<MPEG::File*>(file)) {
        auto* tag = f->ID3v2Tag(true);
        return {std::make_unique<Id3v2Access>(tag),
                [f, tag] {
                    return f->save(MPEG::File::ID3v2, File::StripNone, id3_version(tag),
                                   File::DoNotDuplicate);
                },
                tag};
    }
    if (auto* f = dynamic_cast<RIFF::WAV::File*>(file)) {
        auto* tag = f->ID3v2Tag();
        return {
            std::make_unique<Id3v2Access>(tag),
            [f, tag] { return f->save(RIFF::WAV::File::ID3v2, File::StripNone, id3_version(tag)); },
            tag};
    }
    if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file)) {
        auto* tag = f->tag();
        return {std::make_unique<Id3v2Access>(tag), [f, tag] { return f->save(id3_version(tag)); },
                tag};
    }
    if (auto* f = dynamic_cast<FLAC::File*>(file)) {
        auto* tag = f->xiphComment(true);
        return {std::make_unique<XiphAccess>(tag, f), [f] { return f->save(); }, tag};
    }
    if (auto* f = dynamic_cast<MP4::File*>(file))
        return {std::make_unique<Mp4Access>(f->tag()), [f] { return f->save(); }, f->tag()};
    if (dynamic_cast<Ogg::Vorbis::File*>(file) || dynamic_cast<Ogg::Opus::File*>(file) ||
        dynamic_cast<Ogg::Speex::File*>(file) || dynamic_cast<Ogg::FLAC::File*>(file)) {
        auto* tag = dynamic_cast<Ogg::XiphComment*>(file->tag());
        if (!tag) return {};
        return {std::make_unique<XiphAccess>(tag, nullptr), [file] { return file->save(); }, tag};
    }
    APE::Tag* ape = nullptr;
    if (auto* f = dynamic_cast<APE::File*>(file))
        ape = f->APETag(true);
    else if (auto* f = dynamic_cast<MPC::File*>(file))
        ape = f->APETag(true);
    else if (auto* f = dynamic_cast<WavPack::File*>(file))
        ape = f->APETag(true);
    if (!ape) return {};
    return {std::make_unique<ApeAccess>(ape), [file] { return file->save(); }, ape};
}

AppError read_error(const std::string& detail) {
    return AppError::msg("Can't read tags: " + detail);
}

constexpr const char* kNotAudio = "not a recognised audio file, or a damaged one";

// What the checks before a replacement compare of the audio: the stream parameters and the
// length, which a change of tags leaves as they are.
struct AudioFacts {
    int sample_rate = 0;
    int channels = 0;
    int length_ms = 0;
    std::optional<unsigned long long> flac_samples;
    // ADTS: the bytes from the end of the leading tag to the file's end (the frames, and any tag
    // after them, which a save of the leading tag leaves as they are).
    std::optional<uint64_t> adts_bytes;

    static AudioFacts of(TagLib::FileRef& ref) {
        const auto* p = ref.audioProperties();
        AudioFacts f{p->sampleRate(), p->channels(), p->lengthInMilliseconds(), std::nullopt,
                     std::nullopt};
        if (const auto* flac = dynamic_cast<const TagLib::FLAC::Properties*>(p))
            f.flac_samples = flac->sampleFrames();
        return f;
    }

    bool same_audio(const AudioFacts& o) const {
        if (sample_rate != o.sample_rate || channels != o.channels) return false;
        if (adts_bytes || o.adts_bytes) return adts_bytes == o.adts_bytes;
        if (flac_samples && o.flac_samples && *flac_samples != *o.flac_samples) return false;
        // Lengths estimated from the stream may differ by rounding: allow one frame of the
        // longest kind these formats use (4,608 samples), and a millisecond.
        const int frame_ms = 4608 * 1000 / std::max(sample_rate, 1) + 1;
        return std::abs(length_ms - o.length_ms) <= frame_ms;
    }
};

// The audio of an ADTS stream (AAC in ADTS frames) after the file's leading ID3v2 tag, when the
// file is one: a frame header there, and the next frame's agreeing (unless the file ends first).
std::optional<AudioFacts> adts_facts(const ReadOnlyFile& file) {
    const int fd = file.fd();
    uint8_t h[10] = {};
    uint64_t at = 0;
    if (pread_full(fd, 0, h, sizeof h) == sizeof h) at = formats::id3v2_tag_length(h);
    uint8_t a[7] = {};
    if (pread_full(fd, at, a, sizeof a) != sizeof a) return std::nullopt;
    const auto first = formats::parse_adts_header(a);
    if (!first || first->length < first->header_length) return std::nullopt;
    if (at + first->length + sizeof a <= file.size()) {
        uint8_t b[7] = {};
        if (pread_full(fd, at + first->length, b, sizeof b) != sizeof b) return std::nullopt;
        const auto next = formats::parse_adts_header(b);
        if (!next || !formats::same_stream(*first, *next)) return std::nullopt;
    }
    AudioFacts f;
    f.sample_rate = static_cast<int>(first->sample_rate);
    f.channels = first->channel_configuration;
    f.adts_bytes = file.size() - at;
    return f;
}

// The ID3v2 tag at the file's start, counted apart from the component's reading.
Id3v2Census leading_census(const ReadOnlyFile& file) {
    return count_leading_id3v2_frames(file.size(),
                                      [fd = file.fd()](uint64_t pos, uint8_t* out, size_t n) {
                                          return pread_full(fd, pos, out, n);
                                      });
}

// A file opened through the tag component, with the stream it reads (and changes) through.
template <typename Stream>
struct Opened {
    std::unique_ptr<Stream> stream;
    std::unique_ptr<TagLib::FileRef> ref;
    AudioFacts audio;
    // The leading ID3v2 tag as the file held it (counted for a write only).
    Id3v2Census census;
};

// What the component may be shown of the song file (survey_file).
TagView survey(const ReadOnlyFile& file) {
    return survey_file(
        file.size(),
        [fd = file.fd()](uint64_t pos, uint8_t* out, size_t n) {
            return pread_full(fd, pos, out, n);
        },
        formats::sound_end(file.fd(), file.size()));
}

template <typename Stream>
Result<Opened<Stream>> open_stream(std::unique_ptr<Stream> stream, TagView view,
                                   const std::optional<AudioFacts>& adts) {
    if (view.refused) return read_error(*view.refused);
    stream->set_view(std::move(view));
    Opened<Stream> out{std::move(stream), nullptr, {}, {}};
    if (adts) {
        // The component knows no ADTS file, whose tag is the ID3v2 tag of an MPEG audio file:
        // it reads and saves that tag as one, without looking for audio frames (it would take
        // a chance match in the AAC data for one).
        auto mpeg = std::make_unique<TagLib::MPEG::File>(
            out.stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
        if (!mpeg->isValid()) return read_error(kNotAudio);
        out.ref = std::make_unique<TagLib::FileRef>(mpeg.release());  // it owns the file
        out.audio = *adts;
        return out;
    }
    out.ref =
        std::make_unique<TagLib::FileRef>(out.stream.get(), true, TagLib::AudioProperties::Fast);
    // The component takes a file without a single audio frame for a valid one with no tags.
    if (!out.ref->isNull() && out.ref->file()->isValid() && out.ref->audioProperties() &&
        out.ref->audioProperties()->sampleRate() > 0) {
        out.audio = AudioFacts::of(*out.ref);
        return out;
    }
    return read_error(kNotAudio);
}

// `name` stands for the file's path when it reads another file (a changed copy).
Result<Opened<ReadOnlyTagStream>> open_for_reading(const std::string& path,
                                                   const std::string& name) {
    // Only a regular file is handed on (a FIFO would block the reader).
    auto file = ReadOnlyFile::open(path);
    if (!file) return read_error(file.error().text());
    TagView view = survey(*file);
    const auto adts = adts_facts(*file);
    return open_stream(std::make_unique<ReadOnlyTagStream>(std::move(file).value(), name),
                       std::move(view), adts);
}

// A song to change: a symbolic link is changed at its target, which is never written in place.
Result<Opened<ReplacingTagStream>> open_for_writing(const std::string& path) {
    const std::string target = platform::resolve_links(path);
    // A copy that a crash left beside a linked song's file may lie outside the music folders,
    // where no scan's walk looks; the song's next write clears them there.
    if (const std::string folder = platform::folder_of(target); folder != platform::folder_of(path))
        platform::remove_replacement_leftovers(folder);
    auto file = ReadOnlyFile::open(target);
    if (!file) return read_error(file.error().text());
    const bool writable = ::access(target.c_str(), W_OK) == 0;
    TagView view = survey(*file);
    const auto adts = adts_facts(*file);
    // Counted only where a save may go ahead (it walks an unsynchronised tag byte by byte).
    Id3v2Census census = view.writable() ? leading_census(*file) : Id3v2Census{};
    auto opened =
        open_stream(std::make_unique<ReplacingTagStream>(std::move(file).value(), target, writable),
                    std::move(view), adts);
    if (opened) opened->census = std::move(census);
    return opened;
}

FileTags fields_of(const TagAccess& tag) {
    FileTags out;
    TagFields& f = out.fields;
    const std::pair<Role, std::optional<std::string> TagFields::*> texts[] = {
        {Role::Title, &TagFields::title},       {Role::Artist, &TagFields::artist},
        {Role::Album, &TagFields::album},       {Role::AlbumArtist, &TagFields::album_artist},
        {Role::Composer, &TagFields::composer}, {Role::Genre, &TagFields::genre},
    };
    for (const auto& [role, field] : texts) f.*field = trim_to_option(tag.first_text(role));
    if (auto uslt = tag.first_text(Role::UnsyncedLyrics))
        f.lyrics = trim_to_option(uslt);
    else
        f.lyrics = trim_to_option(tag.first_text(Role::Lyrics));
    auto date = tag.first_text(Role::Date);
    if (!date) date = tag.first_text(Role::Year);
    if (date) f.year = parse_date_year(*date);
    f.track = tag.first_number(Role::Track);
    f.disc = tag.first_number(Role::Disc);
    f.has_artwork = tag.has_pictures();
    out.cover = tag.cover_bytes();
    return out;
}

// At least four digits, zero-padded.
std::string year_text(uint32_t year) {
    std::string t = std::to_string(year);
    if (t.size() < 4) t.insert(0, 4 - t.size(), '0');
    return t;
}

Status apply_number(TagAccess& tag, const std::optional<std::string>& text, Role role) {
    ZN_TRY(const PatchNumber n,
           role == Role::Date ? parse_patch_year(text) : parse_patch_number(text));
    if (std::holds_alternative<NumberClear>(n)) {
        tag.remove(role);
        if (role == Role::Date) tag.remove(Role::Year);
    } else if (const auto* v = std::get_if<uint32_t>(&n)) {
        if (role == Role::Date) {
            tag.remove(Role::Year);
            tag.set_text(role, year_text(*v));
        } else {
            tag.set_number(role, *v);
        }
    }
    return {};
}

}  // namespace

Result<FileTags> read_file_tags(const std::string& path) {
    ZN_TRY(const auto opened, open_for_reading(path, path));
    return read_fields(opened.ref->file(), nullptr, opened.stream->view().id3_chunk_cut);
}

std::string image_mime_type(std::string_view b) {
    if (b.substr(0, 4) == "\x89PNG") return "image/png";
    if (b.substr(0, 4) == "GIF8") return "image/gif";
    if (b.substr(0, 2) == "BM") return "image/bmp";
    return "image/jpeg";
}

namespace {

void set_front_cover_picture(TagAccess& tag, const std::string& bytes) {
    tag.set_front_cover(bytes, image_mime_type(bytes));
}

Result<std::string> read_image(const std::string& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return AppError::msg("Can't read the image: " + file.error().text());
    auto bytes = file->read_all(kMaxCoverImageBytes);
    if (!bytes) return AppError::msg("Can't read the image: " + bytes.error().text());
    return std::move(bytes).value();
}

// Why a file cannot be written: the system's reason when it refuses writing.
std::string save_error(const std::string& path) {
    if (::access(path.c_str(), W_OK) != 0) return AppError::io(errno).text();
    return "the file could not be saved";
}

AppError write_error(const std::string& detail) {
    return AppError::msg("Can't write tags: " + detail);
}

// The hard limits of the formats, which the tag component does not check: a size past them
// wraps around in its length field and leaves a file that no longer reads.
Status check_format_limits(TagLib::File* file, TagLib::IOStream& stream) {
    using namespace TagLib;
    constexpr unsigned kFlacBlock = (1u << 24) - 1;  // a metadata block's 24-bit length
    constexpr unsigned kId3v2Tag = (1u << 28) - 1;   // the tag's 28-bit size
    constexpr uint64_t kRiffFile = 0xFFFFFFFFull;    // the 32-bit size of the whole file
    Ogg::XiphComment* flac_comment = nullptr;
    if (auto* f = dynamic_cast<FLAC::File*>(file)) {
        flac_comment = f->xiphComment(false);
        for (const FLAC::Picture* pic : f->pictureList())
            if (pic->render().size() > kFlacBlock)
                return write_error("a picture larger than 16 MiB does not fit in a FLAC file");
    } else if (dynamic_cast<Ogg::FLAC::File*>(file)) {
        flac_comment = dynamic_cast<Ogg::XiphComment*>(file->tag());
    }
    if (flac_comment && flac_comment->render(false).size() > kFlacBlock)
        return write_error("tags larger than 16 MiB do not fit in a FLAC file");

    ID3v2::Tag* id3 = nullptr;
    bool riff = false;
    if (auto* f = dynamic_cast<MPEG::File*>(file)) {
        id3 = f->hasID3v2Tag() ? f->ID3v2Tag() : nullptr;
    } else if (auto* f = dynamic_cast<RIFF::WAV::File*>(file)) {
        id3 = f->ID3v2Tag(), riff = true;
    } else if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file)) {
        id3 = f->tag(), riff = true;
    }
    if (id3) {
        const unsigned size = id3->render(id3_version(id3)).size();
        if (size > kId3v2Tag + 10)
            return write_error("tags larger than 256 MiB do not fit in an ID3v2 tag");
        if (riff && static_cast<uint64_t>(stream.length()) + size > kRiffFile)
            return write_error("the file would grow past the 4 GiB a WAV or AIFF file can hold");
    }
    return {};
}

bool same_tags(const FileTags& a, const FileTags& b) {
    return tag_fields_to_json(a.fields) == tag_fields_to_json(b.fields) && a.cover == b.cover;
}

// What a save must keep of the file's tags, unless the edit changes it: the items of the main
// tag as the component read them, and the frames of the leading ID3v2 tag as counted apart from
// the component, which may not have read them all.
struct KeptItems {
    TagLib::PropertyMap items;
    std::set<std::string> changed_items;
    Id3v2Census census;
    std::set<std::string> changed_frames;
};

// Taken before the edit touches the tag.
KeptItems kept_items(TagLib::File* file, Id3v2Census census, const TagPatch& patch,
                     const CoverInstruction& cover) {
    KeptItems kept;
    if (TagLib::Tag* main = file_tag_set(*file).main) kept.items = tag_properties(*main);
    kept.census = std::move(census);
    // The leading ID3v2 tag is the one edited only where it is the main tag (MPEG audio, ADTS).
    const bool edited_id3 = dynamic_cast<TagLib::MPEG::File*>(file) != nullptr;
    const auto change = [&](bool changed, std::initializer_list<const char*> items,
                            std::initializer_list<const char*> frames) {
        if (!changed) return;
        for (const char* i : items) kept.changed_items.insert(i);
        if (edited_id3)
            for (const char* f : frames) kept.changed_frames.insert(f);
    };
    change(patch.title.has_value(), {"TITLE"}, {"TIT2"});
    change(patch.artist.has_value(), {"ARTIST"}, {"TPE1"});
    change(patch.album.has_value(), {"ALBUM"}, {"TALB"});
    change(patch.album_artist.has_value(), {"ALBUMARTIST"}, {"TPE2"});
    change(patch.composer.has_value(), {"COMPOSER"}, {"TCOM"});
    change(patch.genre.has_value(), {"GENRE"}, {"TCON"});
    change(patch.year.has_value(), {"DATE", "YEAR"}, {"TDRC"});
    change(patch.track.has_value(), {"TRACKNUMBER"}, {"TRCK"});
    change(patch.disc.has_value(), {"DISCNUMBER"}, {"TPOS"});
    change(patch.lyrics.has_value(), {"LYRICS", "UNSYNCEDLYRICS"}, {"USLT"});
    const bool pictures = cover.kind != CoverInstruction::Kind::FollowPatch ||
                          patch.clear_artwork || patch.artwork_path;
    change(pictures, {}, {"APIC"});
    return kept;
}

// The names of what the copy lost, of the items and frames `kept` holds.
std::set<std::string> lost_items(const KeptItems& kept, TagLib::File* copy_file,
                                 const Id3v2Census& copy_census) {
    std::set<std::string> lost = frames_lost(kept.census, copy_census, kept.changed_frames);
    TagLib::PropertyMap now;
    if (TagLib::Tag* main = file_tag_set(*copy_file).main) now = tag_properties(*main);
    for (const auto& [key, values] : kept.items) {
        if (values.isEmpty() || kept.changed_items.contains(utf8(key))) continue;
        const auto it = now.find(key);
        if (it == now.end() || it->second.size() < values.size()) lost.insert(utf8(key));
    }
    return lost;
}

std::string name_list(const std::set<std::string>& names) {
    std::string out;
    size_t shown = 0;
    for (const auto& n : names) {
        if (shown == 5) {
            out += ", ...";
            break;
        }
        out += (shown++ ? ", " : "") + n;
    }
    return out;
}

// The changed copy replaces the song only when it reads back with the tags that were written,
// has lost nothing the edit did not change, and its audio is still found as it was.
Status check_copy(platform::FileReplacement& copy, const FileTags& expected,
                  const AudioFacts& audio, const KeptItems& kept) {
    auto opened = open_for_reading(copy.temp_path(), copy.target());
    if (!opened)
        return write_error(
            "the changed file no longer read as audio, so the song was left as it was");
    // Read as read_file_tags reads it: a tag left empty may not be saved at all.
    if (!same_tags(read_fields(opened->ref->file()), expected))
        return write_error("the tags did not read back as written, so the song was left as it was");
    if (!opened->audio.same_audio(audio))
        return write_error(
            "the changed file's audio did not match the song's, so the song was left as it was");
    struct stat st {};
    const uint64_t size = ::fstat(copy.fd(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const Id3v2Census census =
        count_leading_id3v2_frames(size, [fd = copy.fd()](uint64_t pos, uint8_t* out, size_t n) {
            return pread_full(fd, pos, out, n);
        });
    if (const auto lost = lost_items(kept, opened->ref->file(), census); !lost.empty())
        return write_error("the file holds tag items that saving would have dropped (" +
                           name_list(lost) + "), so the song was left as it was");
    return {};
}

}  // namespace

Status write_file_tags(const std::string& path, const TagPatch& patch,
                       const CoverInstruction& cover, const BeforeReplace& before_replace) {
    ZN_TRY(auto opened, open_for_writing(path));
    TagLib::File* file = opened.ref->file();
    const KeptItems kept = kept_items(file, std::move(opened.census), patch, cover);
    const Located tag = locate_main(file);
    if (!tag.access) return AppError::msg("This file type can't hold tags");
    TagAccess& t = *tag.access;
    carry_words(file, tag.tag);

    const std::pair<Role, std::optional<std::string> TagPatch::*> texts[] = {
        {Role::Title, &TagPatch::title},       {Role::Artist, &TagPatch::artist},
        {Role::Album, &TagPatch::album},       {Role::AlbumArtist, &TagPatch::album_artist},
        {Role::Composer, &TagPatch::composer}, {Role::Genre, &TagPatch::genre},
    };
    for (const auto& [role, field] : texts) {
        const auto& value = patch.*field;
        if (!value) continue;
        if (auto trimmed = trim_to_option(value))
            t.set_text(role, *trimmed);
        else
            t.remove(role);
    }
    if (patch.lyrics) {
        t.remove(Role::UnsyncedLyrics);
        t.remove(Role::Lyrics);
        if (trim_to_option(patch.lyrics) && !t.set_text(Role::UnsyncedLyrics, *patch.lyrics))
            t.set_text(Role::Lyrics, *patch.lyrics);
    }
    ZN_TRY_STATUS(apply_number(t, patch.year, Role::Date));
    ZN_TRY_STATUS(apply_number(t, patch.track, Role::Track));
    ZN_TRY_STATUS(apply_number(t, patch.disc, Role::Disc));

    switch (cover.kind) {
        case CoverInstruction::Kind::FollowPatch:
            if (patch.clear_artwork) {
                t.remove_front_covers();
            } else if (patch.artwork_path) {
                ZN_TRY(const std::string bytes, read_image(*patch.artwork_path));
                set_front_cover_picture(t, bytes);
            }
            break;
        case CoverInstruction::Kind::RemoveFront:
            t.remove_front_covers();
            break;
        case CoverInstruction::Kind::SetBytes:
            set_front_cover_picture(t, cover.bytes);
            break;
    }

    ReplacingTagStream& stream = *opened.stream;
    if (stream.readOnly()) return write_error(save_error(stream.name()));
    // The component was shown the file in part, or a damaged file as whole: what it would save
    // is not the file.
    if (!stream.view().writable())
        return write_error(stream.view().unwritable.value_or(
            "the file's structure can't be rewritten safely, so its tags are shown but not "
            "changed"));
    ZN_TRY_STATUS(check_format_limits(file, stream));
    // What the file will show once saved, read by the same rules as any reading of it.
    const FileTags expected = read_fields(file, tag.tag);
    const AudioFacts audio = opened.audio;
    // The component changes a copy of the song (see ReplacingTagStream); the song itself is
    // replaced only after the copy was checked, so a failure or a crash at any moment leaves it
    // as it was.
    const bool saved = tag.save();
    if (stream.error()) return write_error(stream.error()->text());
    if (!saved) return write_error(save_error(stream.name()));
    platform::FileReplacement* copy = stream.replacement();
    if (!copy) return {};  // the component had nothing to change
    ZN_TRY_STATUS(check_copy(*copy, expected, audio, kept));
    auto replacement = copy->flush();
    if (!replacement) return write_error(replacement.error().text());
    if (before_replace) ZN_TRY_STATUS(before_replace(*replacement));
    if (auto st = copy->replace(); !st) return write_error(st.error().text());
    return {};
}

}  // namespace zunavo
