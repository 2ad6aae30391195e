// Headless command runner: runs one command through the same dispatcher as the program, after
// the part of its start-up that commands need, and prints every event and the answer as JSON
// lines.
//
//   zunavo-cli [--wait EVENT]... [--timeout SECONDS] COMMAND [JSON-ARGS]
//   zunavo-cli --help
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/commands.h"
#include "core/events.h"
#include "core/json_text.h"
#include "core/shell_services.h"

namespace {

using zunavo::Json;

class PrintingSink : public zunavo::EventSink {
  public:
    void emit_all(const std::string& name, const Json& payload) override { print(name, payload); }
    void emit_to(const std::string&, const std::string& name, const Json& payload) override {
        print(name, payload);
    }

    void print_line(const Json& line) {
        std::lock_guard lock(mutex_);
        std::cout << zunavo::dump_json(line) << std::endl;
    }

    // Waits until every named event has been seen or the deadline passes.
    bool wait_for(std::set<std::string> names, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return cv_.wait_until(lock, deadline, [&] {
            for (const auto& n : names)
                if (!seen_.count(n)) return false;
            return true;
        });
    }

  private:
    void print(const std::string& name, const Json& payload) {
        Json line = Json::object();
        line["event"] = name;
        line["payload"] = payload;
        {
            std::lock_guard lock(mutex_);
            std::cout << zunavo::dump_json(line) << std::endl;
            seen_.insert(name);
        }
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> seen_;
};

// No windows and no tray: window requests do nothing, the mini player cannot open.
class HeadlessShell : public zunavo::ShellServices {
  public:
    zunavo::Status grant_folder(const std::filesystem::path&, zunavo::GrantedFiles) override {
        return {};
    }
    zunavo::Status build_tray() override { return {}; }
    void show_main() override {}
    zunavo::Status toggle_mini_window() override {
        return zunavo::AppError::msg("Couldn't open the mini player: no window system");
    }
    void set_tray_texts(const std::string&, const std::string&, const std::string&) override {}
    zunavo::Status set_clipboard_files(const std::vector<std::filesystem::path>&) override {
        return zunavo::AppError::shell("no window system");
    }
};

constexpr const char* kUsage =
    "usage: zunavo-cli [--wait EVENT]... [--timeout SECONDS] COMMAND [JSON-ARGS]\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

// The usage, the options and every command the dispatcher answers, on standard output. It opens
// no library: the names come from the command table itself.
int help() {
    std::cout << kUsage << R"(       zunavo-cli --help

Runs one command as the program would, on the program's data folders, and prints every event
and then the answer as JSON lines. JSON-ARGS is the command's arguments as one JSON object
(default {}). Exit status: 0 when the command succeeded, 1 when it answered with an error, 2
for a wrong call, 101 when the library could not be opened.

options:
  --wait EVENT       after the answer, wait until EVENT has been sent (may be repeated)
  --timeout SECONDS  the longest --wait waits (default 600)
  -h, --help         print this help and exit

commands:
)";
    std::string line;
    for (const auto& name : zunavo::build_command_registry().names()) {
        if (!line.empty() && line.size() + 1 + name.size() > 78) {
            std::cout << line << '\n';
            line.clear();
        }
        line += (line.empty() ? "  " : " ") + name;
    }
    std::cout << line << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> wait_events;
    double timeout_s = 600;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") return help();
        if (a == "--wait" && i + 1 < argc) {
            wait_events.insert(argv[++i]);
        } else if (a == "--timeout" && i + 1 < argc) {
            try {
                timeout_s = std::stod(argv[++i]);
            } catch (...) {
                return usage();
            }
        } else {
            rest.push_back(std::move(a));
        }
    }
    if (rest.empty() || rest.size() > 2) return usage();

    PrintingSink sink;
    HeadlessShell shell;
    zunavo::App app(sink, shell);
    auto paths = zunavo::resolve_data_paths();
    if (!paths) {
        std::cerr << "Failed to setup app: " << paths.error().text() << "\n";
        return 101;
    }
    // The program's start-up without its background work: no start-up scan, no folder
    // watcher and no catalogue warm-up, so the command alone decides what runs (a rescan
    // starts its own scan).
    if (auto st = app.open(*paths); !st) {
        std::cerr << "Failed to setup app: error encountered during setup hook: "
                  << st.error().text() << "\n";
        return 101;
    }

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    const std::string& command = rest[0];
    auto reply = [&](zunavo::CommandAnswer answer) {
        Json line = Json::object();
        line["ok"] = answer.ok;
        line[answer.ok ? "value" : "error"] = answer.json();
        sink.print_line(line);
        std::lock_guard lock(m);
        ok = answer.ok;
        done = true;
        cv.notify_all();
    };
    // Arguments that are not JSON are answered like any other invalid arguments.
    auto args = rest.size() == 2 ? zunavo::parse_args_text(command, rest[1])
                                 : zunavo::Result<Json>(Json::object());
    if (!app.dispatch(command, std::move(args), reply))
        reply({false, Json(zunavo::command_not_found_text(command))});

    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    if (!wait_events.empty()) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int64_t>(timeout_s * 1000));
        sink.wait_for(wait_events, deadline);
    }
    // Background jobs are stopped and joined, as when the program quits; command tasks in
    // flight are not waited for.
    app.stop();
    std::cout.flush();
    std::_Exit(ok ? 0 : 1);
}
