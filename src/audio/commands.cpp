// Commands of audio analysis and playback preparation: loudness status, playable files and
// the output's channel layout.
#include <exception>
#include <thread>

#include "audio/kept_walk.h"
#include "audio/output_layout.h"
#include "audio/playback_copy.h"
#include "core/app_state.h"
#include "core/commands.h"
#include "core/runtime.h"
#include "library/song_query.h"

namespace zunavo {

namespace {

// A song played from one whole file is answered with its path; a joined one with its parts:
// {"parts": [{"path", "seconds", and for a run of the song's own file "start" and "end"}]}.
Json playback_answer(const std::vector<PlaybackPart>& parts) {
    if (parts.size() == 1 && !parts.front().range) return Json(parts.front().path);
    Json list = Json::array();
    for (const PlaybackPart& part : parts) {
        Json item = Json::object();
        item["path"] = part.path;
        item["seconds"] = part.seconds;
        if (part.range) {
            item["start"] = part.range->first;
            item["end"] = part.range->second;
        }
        list.push_back(std::move(item));
    }
    Json answer = Json::object();
    answer["parts"] = std::move(list);
    return answer;
}

}  // namespace

void register_audio_commands(CommandRegistry& r) {
    r.add("loudness_status", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        int64_t measured = 0, total = 0;
        {
            auto db = ctx.state.lock_db();
            ZN_TRY(auto st, db->prepare("SELECT COALESCE(SUM(loudness_state <> 0), 0), COUNT(*) "
                                        "FROM songs WHERE missing = 0"));
            ZN_TRY(bool row, st.step());
            if (row) {
                measured = st.get_int(0);
                total = st.get_int(1);
            }
        }
        Json answer = Json::object();
        answer["measured"] = measured;
        answer["total"] = total;
        answer["running"] = ctx.state.loudness_running.load();
        return answer;
    });

    r.add("playback_file", {{"songId", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(int64_t song_id, a.req<int64_t>("songId"));
              ZN_TRY(
                  const std::optional<SongFileRow> row,
                  with_db(ctx.state, [&](db::Connection& c) { return song_file_row(c, song_id); }));
              if (!row) return AppError::msg("Song not found");
              const std::filesystem::path dir = ctx.state.playback_dir;
              // The folder deleted under the program is claimed again with its lock before a copy
              // goes in: made again bare, it would be emptied by the next start of another process.
              AppState& state = ctx.state;
              const auto make_folder = [&state, dir]() -> Status {
                  auto owned = state.playback_folder.lock();
                  if (*owned) return (*owned)->reclaim();
                  std::error_code ec;
                  std::filesystem::create_directories(dir, ec);
                  if (ec) return AppError::io(ec.value());
                  return {};
              };
              try {
                  // What the scan found of the file, kept in the library, spares a new walk.
                  ZN_TRY(auto parts, ctx.runtime.run_blocking([r = *row, dir, make_folder] {
                      offer_kept_finding(r);
                      return playback_parts(r.path, dir, make_folder);
                  }));
                  // A walk the play made, and the parts it found, are kept for the runs after
                  // this one: once per song whose row holds no finding yet.
                  (void)ctx.runtime.run_blocking([&state = ctx.state, song_id, r = *row] {
                      const auto walked = walked_format_changes(r);
                      if (!walked) return Status{};
                      return with_db_write(state, [&](db::Connection& c) {
                          return keep_walked_finding(c, song_id, r, {walked->changes, std::nullopt},
                                                     walked->parts);
                      });
                  });
                  return playback_answer(parts);
              } catch (const std::exception& e) {
                  return AppError::msg(e.what());
              }
          });

    r.add("output_channel_labels", {}, [](const Args&, CommandContext&) -> Result<Json> {
        std::vector<uint32_t> codes;
        try {
            std::thread query([&codes] { codes = output_channel_layout(); });
            query.join();
        } catch (...) {
            codes.clear();  // no thread: the layout is not available
        }
        Json answer = Json::array();
        for (uint32_t c : codes) answer.push_back(c);
        return answer;
    });
}

}  // namespace zunavo
