// Headless command runner: runs one command through the same dispatcher as the program, after
// the part of its start-up that commands need, and prints every event and the answer as JSON
// lines.
//
//   zunavo-cli [--wait EVENT]... [--timeout SECONDS] COMMAND [JSON-ARGS]
//   zunavo-cli --help
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/commands.h"
#include "core/damaged_library.h"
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

    // Waits until every named event has been seen or the deadline passes; answers the names
    // that were not seen (none when all came in time).
    std::vector<std::string> wait_for(const std::set<std::string>& names,
                                      std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, deadline, [&] {
            for (const auto& n : names)
                if (!seen_.count(n)) return false;
            return true;
        });
        std::vector<std::string> missing;
        for (const auto& n : names)
            if (!seen_.count(n)) missing.push_back(n);
        return missing;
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

// Exit statuses besides 0 (the command succeeded) and 1 (it answered with an error).
constexpr int kWrongCall = 2;
constexpr int kWaitRanOut = 3;
constexpr int kNoLibrary = 101;

// A wrong call: what was wrong, then the usage, on standard error.
int wrong_call(const std::string& reason) {
    std::cerr << "zunavo-cli: " << reason << "\n" << kUsage;
    return kWrongCall;
}

// The usage, the options and every command the dispatcher answers, on standard output. It opens
// no library: the names come from the command table itself.
int help() {
    std::cout << kUsage << R"(       zunavo-cli --help

Runs one command as the program would, on the program's data folders, and prints every event
and then the answer as JSON lines. JSON-ARGS is the command's arguments as one JSON object
(default {}). Exit status: 0 when the command succeeded, 1 when it answered with an error, 2
for a wrong call (an unknown option, an option without its value, a timeout that is not a
positive number of seconds, no command or too many arguments; nothing is opened), 3 when the
command succeeded but an event named by --wait was not sent within the timeout, 101 when the
library could not be opened.

options:
  --wait EVENT       after the answer, wait until EVENT has been sent (may be repeated)
  --timeout SECONDS  the longest --wait waits, a positive number (default 600)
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

// What the command line asks for.
struct Call {
    bool help = false;
    std::set<std::string> wait_events;
    double timeout_s = 600;
    std::string command;
    std::optional<std::string> args_text;
};

// The longest wait that is kept as given; a longer one waits this long, which no run reaches.
constexpr double kLongestWaitS = 1e8;

// Reads the timeout's text: a finite number above 0, written whole ("5abc", "inf", "nan", "-1"
// and "0" are refused).
std::optional<double> read_timeout(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v) || v <= 0)
        return std::nullopt;
    return v;
}

// Reads the command line; a wrong call answers what was wrong.
zunavo::Result<Call> read_call(int argc, char** argv) {
    Call call;
    std::vector<std::string> rest;
    auto wrong = [](std::string reason) { return zunavo::AppError::msg(std::move(reason)); };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc && argv[i + 1][0] != '-';
        if (a == "--help" || a == "-h") {
            call.help = true;
            return call;
        }
        if (a == "--wait") {
            if (!has_value || argv[i + 1][0] == '\0') return wrong("--wait needs an EVENT name");
            call.wait_events.insert(argv[++i]);
        } else if (a == "--timeout") {
            if (i + 1 >= argc) return wrong("--timeout needs a number of SECONDS");
            const std::string text = argv[++i];
            const auto v = read_timeout(text);
            if (!v)
                return wrong("--timeout needs a finite number of seconds above 0, not \"" + text +
                             "\"");
            call.timeout_s = *v;
        } else if (a.starts_with('-')) {
            return wrong("unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    if (rest.empty()) return wrong("no COMMAND given");
    if (rest.size() > 2) return wrong("too many arguments: \"" + rest[2] + "\" after JSON-ARGS");
    call.command = rest[0];
    if (rest.size() == 2) call.args_text = rest[1];
    return call;
}

}  // namespace

int main(int argc, char** argv) {
    auto read = read_call(argc, argv);
    if (!read) return wrong_call(read.error().text());
    const Call& call = *read;
    if (call.help) return help();

    PrintingSink sink;
    HeadlessShell shell;
    zunavo::App app(sink, shell);
    auto paths = zunavo::resolve_data_paths();
    if (!paths) {
        std::cerr << "Failed to setup app: " << paths.error().text() << "\n";
        return kNoLibrary;
    }
    // The program's start-up without its background work: no start-up scan, no folder
    // watcher and no catalogue warm-up, so the command alone decides what runs (a rescan
    // starts its own scan).
    if (auto st = app.open(*paths); !st) {
        std::cerr << "Failed to setup app: error encountered during setup hook: "
                  << st.error().text() << "\n";
        if (zunavo::is_damaged_library(st.error()))
            std::cerr << zunavo::damaged_library_step(zunavo::library_file(*paths)) << "\n";
        return kNoLibrary;
    }

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    const std::string& command = call.command;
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
    auto args = call.args_text ? zunavo::parse_args_text(command, *call.args_text)
                               : zunavo::Result<Json>(Json::object());
    if (!app.dispatch(command, std::move(args), reply))
        reply({false, Json(zunavo::command_not_found_text(command))});

    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    int exit_code = ok ? 0 : 1;
    if (!call.wait_events.empty()) {
        const auto wait = std::chrono::duration<double>(std::min(call.timeout_s, kLongestWaitS));
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
        const auto missing = sink.wait_for(call.wait_events, deadline);
        if (!missing.empty()) {
            std::cerr << "zunavo-cli: not sent within " << call.timeout_s << " s:";
            for (const auto& name : missing) std::cerr << ' ' << name;
            std::cerr << std::endl;
            if (ok) exit_code = kWaitRanOut;
        }
    }
    // Background jobs are stopped and joined, as when the program quits; command tasks in
    // flight are not waited for.
    app.stop();
    std::cout.flush();
    std::_Exit(exit_code);
}
