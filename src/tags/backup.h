#pragma once

#include <string>

#include "core/result.h"
#include "tags/tag_records.h"

namespace zunavo {

// What an undo batch keeps of one song: its tags before the edit, and whether the edit asked
// for a picture change.
struct Backup {
    TagFields fields;
    bool cover_touched = false;
};

// {"fields":{...},"cover_touched":bool}, compact.
std::string backup_to_json_text(const Backup& b);

// The strict reader of a stored backup: an object with each key once (other keys skipped) or an
// array by position. A failure is "{message} at line {l} column {c}".
Result<Backup> backup_from_json_text(const std::string& text);

// The patch that puts the backed-up fields back: every text and number field present, empty
// where the backup has no value.
TagPatch restore_patch(const TagFields& fields);

}  // namespace zunavo
