#pragma once

#include "core/db.h"

namespace zunavo {

// Creates, when missing, the indexes the catalogue's song lists, album summaries and artist
// pages need on a large library (each song order becomes a walk of one index instead of a sort
// of every song). Safe to run at every start-up; the caller holds the db lock.
Status ensure_catalogue_indexes(db::Connection& conn);

}  // namespace zunavo
