#include "core/app_state.h"

#include "core/schema.h"

namespace zunavo {

Result<db::Connection> open_job_db(AppState& state) {
    ZN_TRY(auto conn, open_library_db(state.db_path.string()));
    report_commits(conn, state.commits);
    return conn;
}

}  // namespace zunavo
