#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "core/result.h"

namespace zunavo {

struct AppState;
class EventSink;
class ShellServices;
class Runtime;

// What a command body may use besides its arguments.
struct CommandContext {
    AppState& state;
    EventSink& events;
    ShellServices& shell;
    Runtime& runtime;
};

using CommandHandler = std::function<Result<Json>(const Args&, CommandContext&)>;
using TextCommandHandler = std::function<Result<JsonText>(const Args&, CommandContext&)>;

// One command: the arguments it reads, declared (its reads are held to them, and the CLI's help
// prints them), and its body, which answers with a JSON value or (`text` set) with kept JSON text.
struct Command {
    ArgDecls args;
    CommandHandler json;
    TextCommandHandler text;
};

// The answer of one call: the value, or (ok false) the error text as a JSON string. An answer
// kept as text has `text` set and `value` null.
struct CommandAnswer {
    bool ok;
    Json value;
    JsonText text = nullptr;

    // The answer as JSON text, however it was made: a kept text is shared, not copied.
    JsonText json_text() const;
    // The answer as a JSON value, however it was made.
    Json json() const;
};
using Reply = std::function<void(CommandAnswer)>;

// Command names to handlers; names match byte for byte.
class CommandRegistry {
  public:
    void add(std::string name, ArgDecls args, CommandHandler handler);
    void add_text(std::string name, ArgDecls args, TextCommandHandler handler);
    const Command* find(const std::string& name) const;
    size_t size() const { return commands_.size(); }
    // Every registered name, in byte order.
    std::vector<std::string> names() const;

  private:
    std::unordered_map<std::string, Command> commands_;
};

// Every command the core answers, one registration function per subsystem.
CommandRegistry build_command_registry();

// The text with which the shell rejects a name that matches no command.
std::string command_not_found_text(const std::string& name);

// Starts the command as a task on the runtime and returns true, or returns false when no
// command has that name (the caller then answers with command_not_found_text). The reply is
// called exactly once, from a task thread; an exception in the body becomes an error answer.
// Arguments that could not be read (parse_args_text) are the answer of a matched name, in place
// of the body. A `background` command waits for the shared connection behind the others (see
// BackgroundCommand).
bool dispatch_command(const CommandRegistry& registry, CommandContext& ctx, const std::string& name,
                      Result<Json> args, Reply reply, bool background = false);

// Runs one command body synchronously on the calling thread (used by the dispatcher's task).
CommandAnswer run_command(const Command& command, const std::string& name, Json args,
                          CommandContext& ctx);

}  // namespace zunavo
