#pragma once

#include "core/commands.h"
#include "tags/tag_writer.h"

namespace zunavo {

// The tag editor's commands; the writers read their files back into the catalogue through
// `reimport`.
void register_tags_commands(CommandRegistry& r, ReimportSongs reimport);

}  // namespace zunavo
