#include "library/catalogue_changes.h"

#include "core/commit_signal.h"

namespace zunavo {

namespace {

// The refreshers that follow other programs for the connection.
struct OtherProgramsHeld {
    int holders = 0;
};

}  // namespace

Result<CatalogueStamp> catalogue_stamp(db::Connection& conn) {
    ZN_TRY(const int64_t version, conn.query_int("PRAGMA data_version"));
    CatalogueStamp stamp{version, conn.total_changes() - conn.cache<NeutralChanges>().rows, {}};
    if (conn.cache<OtherProgramsHeld>().holders > 0) stamp.commits_beside = commits_beside(conn);
    return stamp;
}

void hold_other_programs_changes(db::Connection& conn, bool hold) {
    auto& held = conn.cache<OtherProgramsHeld>();
    held.holders += hold ? 1 : -1;
}

bool usable_at(const std::optional<CatalogueStamp>& kept, const CatalogueStamp& now) {
    if (!kept) return false;
    if (*kept == now) return true;
    // The data version moves with every other connection's commit; the commits of this
    // process's own connections are counted apart, so what is left is other programs'.
    return kept->commits_beside && now.commits_beside &&
           *kept->commits_beside == *now.commits_beside && kept->own_changes == now.own_changes;
}

}  // namespace zunavo
