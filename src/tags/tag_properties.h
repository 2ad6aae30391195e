#pragma once

#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

namespace zunavo {

// The tag's full item map (album artist, composer, disc number, ReplayGain...). Tag::properties()
// is not virtual in TagLib 1.x and gives only the basic fields: this asks the concrete tag kind.
TagLib::PropertyMap tag_properties(const TagLib::Tag& tag);

}  // namespace zunavo
