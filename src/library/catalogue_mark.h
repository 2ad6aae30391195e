#pragma once

#include <string>

#include "core/db.h"

namespace zunavo {

// A mark of the catalogue's state that survives a restart: a random token kept in the library
// file, drawn again by triggers on every change to what the album list reads (the albums, and
// which songs they hold with their lengths and dates). Any program's write moves it, this one's
// or another's, so data kept outside the library under a mark is current exactly while the
// library still carries that mark.
//
// Creates the table, its row and the triggers when missing; safe at every start-up. The caller
// holds the db lock.
Status ensure_catalogue_mark(db::Connection& conn);

// The library's current mark as hex text. Inside a read transaction it is the mark of that
// transaction's snapshot.
Result<std::string> read_catalogue_mark(db::Connection& conn);

}  // namespace zunavo
