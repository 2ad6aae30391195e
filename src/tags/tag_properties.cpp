#include "tags/tag_properties.h"

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

namespace zunavo {

TagLib::PropertyMap tag_properties(const TagLib::Tag& tag) {
    using namespace TagLib;
    if (auto* t = dynamic_cast<const ID3v2::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const Ogg::XiphComment*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const MP4::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const APE::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const RIFF::Info::Tag*>(&tag)) return t->properties();
    if (auto* t = dynamic_cast<const ID3v1::Tag*>(&tag)) return t->properties();
    return tag.properties();
}

}  // namespace zunavo
