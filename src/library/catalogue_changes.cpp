#include "library/catalogue_changes.h"

namespace zunavo {

Result<CatalogueStamp> catalogue_stamp(db::Connection& conn) {
    ZN_TRY(const int64_t version, conn.query_int("PRAGMA data_version"));
    return CatalogueStamp{version, conn.total_changes() - conn.cache<NeutralChanges>().rows};
}

}  // namespace zunavo
