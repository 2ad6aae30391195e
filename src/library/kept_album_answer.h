#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/db.h"

namespace zunavo {

// The albums view is the first view of every start. Its answer is kept in a file from one run
// to the next under the catalogue mark it was written for (see catalogue_mark.h), so that a
// start shows the albums without listing them, and it is used only while the library still
// carries that mark: a library changed since, by this program or another, a damaged file or
// one of another library are all passed over and the list is read again.

// Makes the albums answer of the order asked for last ready on the connection before any
// command runs: the kept answer when it is current, else listed and written now (in the order
// the file names, or by name). The caller holds the db lock.
Status prepare_album_answer(db::Connection& conn, const std::filesystem::path& file);

// Writes the answer of the order asked for last to `file` when it is current; a file that would
// be out of date is left as it is (its mark no longer matches). The caller holds the db lock.
Status keep_album_answer(db::Connection& conn, const std::filesystem::path& file);

// Writes `text`, the albums answer in order `sort`, to `file` under `mark`, replacing the file
// whole.
Status write_kept_album_answer(const std::filesystem::path& file, std::string_view sort,
                               std::string_view mark, const std::string& text);

}  // namespace zunavo
