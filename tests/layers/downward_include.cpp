// Compiled with the catalogue's include root only: the catalogue builds on the core.
#include "core/db.h"
#include "library/song_query.h"
