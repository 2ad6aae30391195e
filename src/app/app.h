#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/commands.h"

namespace zunavo {

class EventSink;
class ShellServices;
class Runtime;
struct AppState;
class CatalogueRefresher;

// Where the per-user folders are; resolved from the platform by default.
struct DataPaths {
    std::filesystem::path data_dir;   // holds library.db
    std::filesystem::path local_dir;  // holds artwork and clipboard
    std::filesystem::path cache_dir;  // holds playback
};
Result<DataPaths> resolve_data_paths();

// The core as the shell (or the headless runner) drives it: the start-up hook, the state it
// installs, the runtime and the command dispatcher.
class App {
  public:
    App(EventSink& events, ShellServices& shell);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The start-up hook; an error is fatal to the process.
    Status setup(const DataPaths& paths);
    bool is_set_up() const { return state_ != nullptr; }

    // See dispatch_command; must only be called after setup() succeeded.
    bool dispatch(const std::string& name, Result<Json> args, Reply reply);

    AppState& state() { return *state_; }
    Runtime& runtime() { return *runtime_; }
    EventSink& events() { return events_; }
    ShellServices& shell() { return shell_; }

    // Waits for the command tasks in flight (used by the headless runner before exit).
    void join();
    // Waits until no scan and no loudness run is pending or running; false on time-out. Quitting
    // abandons background jobs; tests and tools that drop the App while jobs run wait here first.
    bool wait_idle(std::chrono::milliseconds timeout);
    // Waits until the catalogue data the shared connection keeps has been computed again after
    // every commit made so far (benchmarks and tests); false on time-out.
    bool wait_catalogue_current(std::chrono::milliseconds timeout);

  private:
    EventSink& events_;
    ShellServices& shell_;
    CommandRegistry registry_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<CommandContext> ctx_;
    std::unique_ptr<CatalogueRefresher> refresher_;  // stopped before the state goes
    // Declared last so it is destroyed first: no task may outlive the state it uses.
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace zunavo
