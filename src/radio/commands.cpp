// Commands of internet radio: the saved stations, the directory search and the stream relay.
#include "core/commands.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/runtime.h"
#include "radio/directory_search.h"
#include "radio/relay.h"
#include "radio/stations.h"

namespace zunavo {

void register_radio_commands(CommandRegistry& r) {
    r.add("radio_stream_url", {{"key", ArgKind::text}, {"url", ArgKind::text}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(const std::string key, a.req<std::string>("key"));
              ZN_TRY(const std::string url, a.req<std::string>("url"));
              // The lock is held until the lambda returns, so two first calls at the same time
              // cannot start two relays.
              auto slot = ctx.state.radio_relay.lock();
              // The relay is started by the first request for a URL and kept in the shared state
              // for later ones. A failed start leaves the slot empty, so the next call tries
              // again.
              if (!*slot) {
                  ZN_TRY(auto relay, radio::RadioRelay::start(radio::title_events(ctx.events), {},
                                                              radio::flow_events(ctx.events)));
                  *slot = std::move(relay);
              }
              return Json((*slot)->record(key, url));
          });

    r.add("radio_stations", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto list,
               with_db(ctx.state, [](db::Connection& c) { return radio::list_stations(c); }));
        return radio::stations_to_json(list);
    });

    r.add("radio_save", {{"station", ArgKind::record}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(const Json raw, a.req<Json>("station"));
              // The record is decoded before any database work, so a malformed station is answered
              // as a fault of the "station" argument and nothing is saved.
              auto station = radio::station_from_json(raw);
              if (!station)
                  return invalid_args_error(a.command(), "station", station.error().text());
              // The reply is built from what save_station returns, not from the record that was
              // sent.
              ZN_TRY(auto saved, with_db_write(ctx.state, [&](db::Connection& c) {
                         return radio::save_station(c, *station);
                     }));
              return radio::station_to_json(saved);
          });

    r.add("radio_remove", {{"id", ArgKind::integer}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(const int64_t id, a.req<int64_t>("id"));
              ZN_TRY_STATUS(with_db_write(
                  ctx.state, [&](db::Connection& c) { return radio::remove_station(c, id); }));
              return Json(nullptr);
          });

    r.add("radio_search", {{"query", ArgKind::text}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(const std::string query, a.req<std::string>("query"));
              // Errors returned by the search leave through ZN_TRY; the catch is for exceptions,
              // which become ordinary command errors with the exception's text.
              try {
                  // The query is captured by value, so the blocking task works on its own copy.
                  ZN_TRY(auto found, ctx.runtime.run_blocking([query] {
                      return radio::search_station_directory(query);
                  }));
                  return radio::stations_to_json(found);
              } catch (const std::exception& e) {
                  return AppError::msg(e.what());
              }
          });
}

}  // namespace zunavo
