#pragma once

#include <cstdint>
#include <memory>

#include "core/db.h"
#include "core/json.h"
#include "library/catalogue_changes.h"
#include "library/playlist_summary.h"

namespace zunavo {

// The `playlist` answer of a smart playlist as JSON text: {"playlist": its summary with the
// number of its songs, "songs": the records of the songs its rules select (smart_song_ids),
// "entryIds": [], "sides": []}. The caller holds the db lock.
//
// The shared connection keeps such texts per rules text while no write that may change a song's
// record has reached the library (ratings, plays and loudness are in the records; playlist edits
// are not): opening a large smart playlist again reads and writes nothing, and another playlist
// of the same rules only puts its own summary in front of the same records. It keeps the texts
// of the few rule sets last asked for and, once kept_smart_texts is seeded, those of the other
// smart playlists up to a total size, written ahead of their first ask. After a change the
// refresher writes them again off the connection's lock. Rule sets with day cut-offs or a random
// order are written anew on every call.
Result<JsonText> smart_playlist_text(db::Connection& conn, const PlaylistSummary& playlist);

// The kept texts as kept data, for the catalogue refresher. Seeded, it also writes the texts of
// the smart playlists not asked for yet, those of the fewest songs first, while their total
// stays within `ahead_bytes`.
inline constexpr int64_t kSmartTextsAheadBytes = 16 * 1024 * 1024;
std::unique_ptr<KeptData> kept_smart_texts(int64_t ahead_bytes = kSmartTextsAheadBytes);

}  // namespace zunavo
