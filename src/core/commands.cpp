#include "core/commands.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "core/db.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/runtime.h"

namespace zunavo {

JsonText CommandAnswer::json_text() const {
    return text ? text : std::make_shared<const std::string>(dump_json(value));
}

Json CommandAnswer::json() const {
    return text ? Json::parse(*text) : value;
}

void CommandRegistry::add(std::string name, ArgDecls args, CommandHandler handler) {
    commands_.insert_or_assign(std::move(name), Command{std::move(args), std::move(handler), {}});
}

void CommandRegistry::add_text(std::string name, ArgDecls args, TextCommandHandler handler) {
    commands_.insert_or_assign(std::move(name), Command{std::move(args), {}, std::move(handler)});
}

const Command* CommandRegistry::find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, command] : commands_) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::string command_not_found_text(const std::string& name) {
    return fmt::format("Command {} not found", name);
}

namespace {

// A command's failure as the page shows it. Another program holding the library's write lock
// for longer than a write waits is told in words, whichever command met it.
CommandAnswer failure(const AppError& error) {
    return {false,
            Json(db::is_locked_error(error) ? std::string(db::kLibraryBusyText) : error.text())};
}

}  // namespace

CommandAnswer run_command(const Command& command, const std::string& name, Json args,
                          CommandContext& ctx) {
    try {
        // Arguments come from outside: a value nested without bound would overflow the stack of
        // any code that walks it recursively (copying, writing, comparing).
        if (nests_deeper_than(args))
            return {false, Json(fmt::format("invalid args for command `{}`: recursion limit "
                                            "exceeded",
                                            name))};
        Args a(name, std::move(args), &command.args);
        if (command.text) {
            auto r = command.text(a, ctx);
            if (r) return {true, Json(), std::move(r).value()};
            return failure(r.error());
        }
        auto r = command.json(a, ctx);
        if (r) return {true, std::move(r).value()};
        return failure(r.error());
    } catch (const std::exception& e) {
        return {false, Json(fmt::format("command {} failed: {}", name, e.what()))};
    } catch (...) {
        return {false, Json(fmt::format("command {} failed", name))};
    }
}

bool dispatch_command(const CommandRegistry& registry, CommandContext& ctx, const std::string& name,
                      Result<Json> args, Reply reply, bool background) {
    const Command* command = registry.find(name);
    if (command == nullptr) return false;
    // The registry outlives the runtime's tasks, so the command may be held by pointer.
    ctx.runtime.spawn([command, name, &ctx, args = std::move(args), reply = std::move(reply),
                       background]() mutable {
        CommandAnswer answer = [&] {
            const BackgroundCommand turn(background);
            return args ? run_command(*command, name, std::move(args).value(), ctx)
                        : CommandAnswer{false, Json(args.error().text())};
        }();
        try {
            reply(std::move(answer));
        } catch (...) {
            // A reply that fails (a window gone) has nobody left to tell.
        }
    });
    return true;
}

}  // namespace zunavo
