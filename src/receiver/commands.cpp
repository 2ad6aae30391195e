// Commands of AV receiver control: discovery, connecting and forgetting the saved receiver, its
// status, power and sound field. Every receiver exchange runs on the blocking pool, and the db
// lock is held only to read or write the saved receiver.
#include "core/commands.h"
#include "core/app_state.h"
#include "core/runtime.h"
#include "receiver/discovery.h"
#include "receiver/net_transport.h"
#include "receiver/saved_receiver.h"
#include "receiver/sound_fields.h"
#include "receiver/status.h"

namespace zunavo {

namespace {

// Built on first use and shared by the commands below; the initialisation of a local static is
// thread-safe, so pool threads may race to the first call.
receiver::HttpTransport& transport() {
    // Holds no state between exchanges: each builds and drops its own client.
    static receiver::NetTransport http;
    return http;
}

}  // namespace

void register_receiver_commands(CommandRegistry& r) {
    using namespace receiver;

    r.add("receiver_discover", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        ZN_TRY(auto found,
               ctx.runtime.run_blocking([] { return discover_receivers(transport()); }));
        // When no device is found the page gets an empty array, not an error.
        Json answer = Json::array();
        for (const auto& rec : found) answer.push_back(receiver_to_json(rec));
        return answer;
    });

    r.add(
        "receiver_connect",
        {{"baseUrl", ArgKind::text}, {"name", ArgKind::text, true}, {"model", ArgKind::text, true}},
        [](const Args& a, CommandContext& ctx) -> Result<Json> {
            ZN_TRY(auto typed, a.req<std::string>("baseUrl"));
            ZN_TRY(auto name, a.opt<std::string>("name"));
            ZN_TRY(auto model, a.opt<std::string>("model"));
            ZN_TRY(std::string base, check_receiver_address(typed));
            // Asking for the sound fields proves that a receiver answers at this address; the list
            // itself is dropped. This has to come before save_receiver, so that a failed attempt
            // leaves the receiver saved earlier in place.
            ZN_TRY_STATUS(
                ctx.runtime.run_blocking([base] { return get_sound_fields(transport(), base); }));
            const Receiver rec = receiver_for_connect(name, model, base);
            ZN_TRY_STATUS(save_receiver(ctx.state, rec));
            return receiver_to_json(rec);
        });

    r.add("receiver_forget", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        // Removes the saved setting only; no request goes to the receiver.
        ZN_TRY_STATUS(forget_receiver(ctx.state));
        return Json(nullptr);
    });

    r.add("receiver_status", {}, [](const Args&, CommandContext& ctx) -> Result<Json> {
        // The db lock is released when this call returns, before the slow network read begins.
        ZN_TRY(auto saved, load_saved_receiver(ctx.state));
        if (!saved) return receiver_status_to_json(std::nullopt, std::nullopt);
        // Handed on without ZN_TRY, so a reading that fails doesn't end the command: the status
        // answer is built with the saved receiver either way.
        auto reading = ctx.runtime.run_blocking(
            [base = saved->base_url] { return read_receiver_status(transport(), base); });
        return receiver_status_to_json(saved, reading);
    });

    r.add("receiver_power", {{"on", ArgKind::boolean}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(bool on, a.req<bool>("on"));
              ZN_TRY(std::string base, current_receiver(ctx.state));
              // The lambda copies base and on, so the work on the pool thread doesn't lean on this
              // handler's locals.
              ZN_TRY_STATUS(ctx.runtime.run_blocking(
                  [base, on] { return switch_receiver_power(transport(), base, on); }));
              return Json(nullptr);
          });

    r.add("receiver_set_sound_field", {{"value", ArgKind::text}},
          [](const Args& a, CommandContext& ctx) -> Result<Json> {
              ZN_TRY(auto value, a.req<std::string>("value"));
              ZN_TRY(std::string base, current_receiver(ctx.state));
              // The answer is built from the fields the change itself returns; no second request
              // is made here.
              ZN_TRY(auto fields, ctx.runtime.run_blocking([base, value] {
                  return set_receiver_sound_field(transport(), base, value);
              }));
              return sound_fields_to_json(fields);
          });
}

}  // namespace zunavo
