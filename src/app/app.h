#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/commands.h"
#include "core/owned_folder.h"

namespace zunavo {

class EventSink;
class ShellServices;
class Runtime;
struct AppState;
class CatalogueRefresher;
namespace radio {
class RadioRelay;
}

// Where the per-user folders are; resolved from the platform by default.
struct DataPaths {
    std::filesystem::path data_dir;   // holds library.db
    std::filesystem::path local_dir;  // holds artwork and clipboard
    std::filesystem::path cache_dir;  // holds playback (a folder of copies per process)
};
Result<DataPaths> resolve_data_paths();

// The library database.
inline std::filesystem::path library_file(const DataPaths& paths) {
    return paths.data_dir / "library.db";
}

// The folder of covers cut from tags (and of their thumbnails).
inline std::filesystem::path artwork_dir(const DataPaths& paths) {
    return paths.local_dir / "artwork";
}

// Where the albums answer is kept from one run to the next.
inline std::filesystem::path kept_albums_file(const DataPaths& paths) {
    return paths.data_dir / "albums.answer";
}

// The core as the shell (or the headless runner) drives it: the start-up hook, the state it
// installs, the runtime and the command dispatcher.
class App {
  public:
    App(EventSink& events, ShellServices& shell);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The start-up hook: open, then start_background. An error is fatal to the process.
    Status setup(const DataPaths& paths);
    // The part of the start-up that commands need: makes the data folders, opens and migrates
    // the library, grants the folders the page reads from and installs the state. Commands can
    // be dispatched once it succeeded. It starts no background work, so a command run on its
    // own (the headless runner) does only what that command needs; a command that scans
    // starts its own scan.
    Status open(const DataPaths& paths);
    // The rest of the start-up, beside the commands: the tray, the catalogue refresher (whose
    // first round computes the kept catalogue data for the first views and searches), the
    // folder watcher's set-up and the start-up scan when a music folder exists. Never waits
    // for any of them. The desktop program calls it once the page has asked for its first
    // data, so that the page's first reads do not share the machine with the scan's start.
    // Only after open() succeeded; a second call does nothing.
    Status start_background();
    // Makes the first view's data ready before any command runs: the albums answer kept from
    // the last run when the library has not changed since, else listed now, before the
    // start-up scan touches the disk. The desktop program runs it after open(), while the web
    // engine starts. Only after open() succeeded.
    Status prepare_first_view();
    bool is_set_up() const { return state_ != nullptr; }
    // Starts the radio relay (if it is not running yet), also ahead of open(), so that its
    // loopback port is known before the page loads: the page's content policy names that one
    // port. open() hands a relay started earlier to the state, where the radio's commands find
    // it (without one they start their own when first asked). Gives the port; the I/O error
    // when it cannot listen.
    Result<uint16_t> start_radio_relay();

    // See dispatch_command; must only be called after setup() succeeded.
    bool dispatch(const std::string& name, Result<Json> args, Reply reply, bool background = false);

    // The commands dispatch() answers.
    const CommandRegistry& commands() const { return registry_; }
    AppState& state() { return *state_; }
    Runtime& runtime() { return *runtime_; }
    EventSink& events() { return events_; }
    ShellServices& shell() { return shell_; }

    // Stops the background work and waits for it to end: the folder watcher (a batch in
    // progress ends at its next step), a scan (abandoned between its steps or at an import
    // chunk; the chunk being written rolls back), the loudness run (between files) and the
    // catalogue refresher. Later scan and watcher starts do nothing. Then keeps the albums
    // answer for the next start when it is current, lets this process's folder of playable
    // copies go (removed when empty), and folds the write-ahead log into the
    // library file (a full checkpoint that empties the log), so that library.db alone holds
    // everything once the process ends. The shell and the headless runner call it
    // when the program ends; the destructor calls it too. Command tasks in flight are not
    // waited for here (see join).
    void stop();
    // The same with the wait for the background work bounded: when a job has not ended within
    // `bound` (a file it reads does not answer), it is left running, to end with the process,
    // and the library is folded as far as it can be beside it (what the job commits later stays
    // in the log, which the next start reads back); false then. Background jobs cannot start
    // again afterwards. For a process about to end.
    bool stop_within(std::chrono::milliseconds bound);
    // Stops the background work, then waits for the command tasks in flight.
    void join();
    // Waits until no scan, loudness run or watcher batch is pending or running; false when
    // `bound` passed first (it only bounds a hang).
    bool wait_idle(std::chrono::milliseconds bound);

    // Whose commits wait_catalogue_current follows: this program's are reported as they
    // happen; another program's are noticed when the refresher next looks (about every second).
    enum class CommitsBy { this_program, any_program };
    // Waits until the catalogue data the shared connection keeps has been computed again after
    // every commit made before the call (benchmarks and tests); false when `bound` passed first.
    bool wait_catalogue_current(std::chrono::milliseconds bound,
                                CommitsBy commits = CommitsBy::this_program);

  private:
    // What a change of this program's own brings about, after another program's commits: the
    // page reads its views again, the watcher follows the stored folders, which the page may
    // read from.
    void follow_other_programs_change();

    EventSink& events_;
    ShellServices& shell_;
    CommandRegistry registry_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<CommandContext> ctx_;
    std::unique_ptr<CatalogueRefresher> refresher_;  // stopped before the state goes
    bool background_started_ = false;
    // The relay started before open(), until open() hands it to the state.
    std::shared_ptr<radio::RadioRelay> relay_;
    // Where the albums answer is kept for the next start; emptied once it was written.
    std::filesystem::path kept_albums_;
    // Declared last so it is destroyed first: no task may outlive the state it uses.
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace zunavo
