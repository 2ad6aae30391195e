#include "core/commands.h"

#include <exception>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/runtime.h"

namespace zunavo {

void CommandRegistry::add(std::string name, CommandHandler handler) {
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

const CommandHandler* CommandRegistry::find(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

std::string command_not_found_text(const std::string& name) {
    return fmt::format("Command {} not found", name);
}

CommandAnswer run_command(const CommandHandler& handler, const std::string& name, Json args,
                          CommandContext& ctx) {
    try {
        // Arguments come from outside: a value nested without bound would overflow the stack of
        // any code that walks it recursively (copying, writing, comparing).
        if (nests_deeper_than(args))
            return {false, Json(fmt::format("invalid args for command `{}`: recursion limit "
                                            "exceeded",
                                            name))};
        Args a(name, std::move(args));
        auto r = handler(a, ctx);
        if (r) return {true, std::move(r).value()};
        return {false, Json(r.error().text())};
    } catch (const std::exception& e) {
        return {false, Json(fmt::format("command {} failed: {}", name, e.what()))};
    } catch (...) {
        return {false, Json(fmt::format("command {} failed", name))};
    }
}

bool dispatch_command(const CommandRegistry& registry, CommandContext& ctx, const std::string& name,
                      Result<Json> args, Reply reply) {
    const CommandHandler* handler = registry.find(name);
    if (handler == nullptr) return false;
    // The registry outlives the runtime's tasks, so the handler may be held by pointer.
    ctx.runtime.spawn(
        [handler, name, &ctx, args = std::move(args), reply = std::move(reply)]() mutable {
            CommandAnswer answer = args ? run_command(*handler, name, std::move(args).value(), ctx)
                                        : CommandAnswer{false, Json(args.error().text())};
            try {
                reply(std::move(answer));
            } catch (...) {
                // A reply that fails (a window gone) has nobody left to tell.
            }
        });
    return true;
}

}  // namespace zunavo
