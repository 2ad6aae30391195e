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
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/app_state.h"
#include "core/args.h"
#include "core/commands.h"
#include "core/damaged_library.h"
#include "core/events.h"
#include "core/job_threads.h"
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

    // Waits until `done` holds or the deadline passes; answers whether it holds. `done` is
    // looked at again after every event, and at least once a second for a change that sends
    // none.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            cv_.wait_until(lock, std::min(deadline, now + std::chrono::seconds(1)));
        }
        return true;
    }

    // The text a scan stopped from now on ends with, in the printed events, in place of the
    // program's own (which tells of the program quitting).
    void set_stop_text(std::string text) {
        std::lock_guard lock(mutex_);
        stop_text_ = std::move(text);
    }

    // Whether a scan or an export reported that it was stopped before its end.
    bool saw_work_stopped() {
        std::lock_guard lock(mutex_);
        return work_stopped_;
    }

  private:
    void print(const std::string& name, const Json& payload) {
        Json line = Json::object();
        line["event"] = name;
        line["payload"] = payload;
        {
            std::lock_guard lock(mutex_);
            if (name == "scan-error" && stopped_before_end(name, payload) && !stop_text_.empty())
                line["payload"] = stop_text_;
            std::cout << zunavo::dump_json(line) << std::endl;
            seen_.insert(name);
            if (stopped_before_end(name, payload)) work_stopped_ = true;
        }
        cv_.notify_all();
    }

    // The scan's stop ends it with "scan-error" and the stop's text; an export stopped amid
    // its songs finishes as cancelled (nothing else cancels one in this process).
    static bool stopped_before_end(const std::string& name, const Json& payload) {
        if (name == "scan-error")
            return payload.is_string() &&
                   payload.get<std::string>() == zunavo::stopped_error().text();
        if (name == "export-finished")
            return payload.is_object() && payload.value("cancelled", false);
        return false;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> seen_;
    bool work_stopped_ = false;
    std::string stop_text_;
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

// Prints `names` as indented lines of at most 78 characters.
template <typename Names>
void print_names(const Names& names) {
    std::string line;
    for (const auto& name : names) {
        if (!line.empty() && line.size() + 1 + name.size() > 78) {
            std::cout << line << '\n';
            line.clear();
        }
        line += (line.empty() ? "  " : " ") + std::string(name);
    }
    std::cout << line << '\n';
}

// The usage, the options, the events --wait can wait for and every command the dispatcher
// answers with its arguments, on standard output. It opens no library: the names come from the
// event list and the command table themselves.
int help() {
    std::cout << kUsage << R"(       zunavo-cli --help

Runs one command as the program would, on the program's data folders, and prints every event
and then the answer as JSON lines. JSON-ARGS is the command's arguments as one JSON object
(default {}); a relative folder given to set_music_folder, add_library_folders or
remove_library_folder is taken from the current folder. A library scan or an export that the
command starts is waited for (within the timeout) before the runner exits; the loudness
measurement that follows a scan is not: it goes on after the next scan.

Exit status: 0 when the command succeeded, 1 when it answered with an error, 2 for a wrong
call (an unknown option, command or event, an option without its value, a timeout that is not
a plain number of seconds, JSON-ARGS that is not a JSON object, no command or too many
arguments; nothing is opened or made), 3 when the command succeeded but an event named by
--wait was not sent, or the scan or export it started did not finish, within the timeout, 101
when the library could not be opened.

options:
  --wait EVENT       after the answer, wait until EVENT has been sent (may be repeated)
  --timeout SECONDS  the longest the runner waits after the answer, for the events named by
                     --wait and the work the command started: a plain decimal number above 0,
                     such as 30 or 2.5 (default 600)
  -h, --help         print this help and exit

events:
)";
    print_names(zunavo::kCoreEventNames);
    // Each command with the keys of its JSON-ARGS, from the declarations its reads are held to.
    std::cout << "\ncommands (each with its JSON-ARGS keys and what they hold; a key marked ? may "
                 "be left\nout or null):\n";
    const zunavo::CommandRegistry commands = zunavo::build_command_registry();
    for (const std::string& name : commands.names()) {
        std::cout << "  " << name << std::string(name.size() < 25 ? 25 - name.size() : 1, ' ')
                  << zunavo::describe_arg_decls(commands.find(name)->args) << '\n';
    }
    std::cout.flush();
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
// How long the runner waits, once its own wait is over, for the work it stops to end.
constexpr std::chrono::milliseconds kLeaveWithinMs{2000};

// Seconds as the user wrote them (no trailing zeros of a fraction).
std::string format_seconds(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

// Reads the timeout's text: plain decimal seconds above 0, digits with an optional fraction
// ("30", "2.5"); signs, exponents, hexadecimal, "inf" and spaces are refused.
std::optional<double> read_timeout(const std::string& text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "1" : text.substr(point + 1);
    if (whole.empty() || fraction.empty() || !std::all_of(whole.begin(), whole.end(), is_digit) ||
        !std::all_of(fraction.begin(), fraction.end(), is_digit))
        return std::nullopt;
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}

bool is_event_name(const std::string& name) {
    return std::find(zunavo::kCoreEventNames.begin(), zunavo::kCoreEventNames.end(), name) !=
           zunavo::kCoreEventNames.end();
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
            const std::string name = argv[++i];
            // A name no part of the program sends would only make the run wait its whole
            // timeout.
            if (!is_event_name(name))
                return wrong("--wait: no event is called \"" + name +
                             "\" (zunavo-cli --help lists them)");
            call.wait_events.insert(name);
        } else if (a == "--timeout") {
            if (i + 1 >= argc) return wrong("--timeout needs a number of SECONDS");
            const std::string text = argv[++i];
            const auto v = read_timeout(text);
            if (!v)
                return wrong(
                    "--timeout needs a plain decimal number of seconds above 0 (such as 30 or "
                    "2.5), not \"" +
                    text + "\"");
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

// The arguments as the command is to get them: JSON-ARGS read as one JSON object. A text that is
// not JSON, or not an object, is a wrong call.
zunavo::Result<Json> read_args(const Call& call) {
    if (!call.args_text) return Json::object();
    ZN_TRY(auto args, zunavo::parse_args_text(call.command, *call.args_text));
    if (!args.is_object())
        return zunavo::AppError::msg("JSON-ARGS must be a JSON object, not " +
                                     zunavo::dump_json(args).substr(0, 60));
    return args;
}

// A folder given relative to where the runner was started, made whole: the library keeps
// whole paths, which mean the same to the desktop program whatever folder it starts in.
std::string whole_path(const std::string& given) {
    namespace fs = std::filesystem;
    const fs::path path(given);
    if (given.empty() || path.is_absolute()) return given;
    std::error_code ec;
    fs::path whole = fs::absolute(path, ec).lexically_normal();
    if (ec) return given;
    // "Music/" names the folder itself.
    if (!whole.has_filename() && whole.has_relative_path()) whole = whole.parent_path();
    return whole.string();
}

// The folder arguments of the commands that change the list of music folders, made whole.
void make_folders_whole(const std::string& command, Json& args) {
    if (command == "set_music_folder" || command == "remove_library_folder") {
        auto it = args.find("path");
        if (it != args.end() && it->is_string()) *it = whole_path(it->get<std::string>());
    } else if (command == "add_library_folders") {
        auto it = args.find("paths");
        if (it != args.end() && it->is_array())
            for (auto& p : *it)
                if (p.is_string()) p = whole_path(p.get<std::string>());
    }
}

// Whether work a command started in the background still runs: a library scan (pending or
// running) or an export. The loudness measurement that follows a scan is not counted: it
// keeps what it measured, and the next scan goes on with the rest.
bool work_running(zunavo::App& app) {
    return app.state().scanning.load() || app.state().exporting.load();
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
    // Everything the call itself gets wrong is refused before a folder or a file is made.
    const std::string& command = call.command;
    if (!app.commands().find(command))
        return wrong_call("no command is called \"" + command +
                          "\" (zunavo-cli --help lists them)");
    auto args = read_args(call);
    if (!args) return wrong_call(args.error().text());
    make_folders_whole(command, *args);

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
        if (zunavo::is_foreign_log(st.error()))
            std::cerr << zunavo::foreign_log_step(zunavo::library_file(*paths)) << "\n";
        else if (zunavo::is_damaged_library(st.error()))
            std::cerr << zunavo::damaged_library_step(zunavo::library_file(*paths)) << "\n";
        return kNoLibrary;
    }

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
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
    if (!app.dispatch(command, std::move(args), reply))
        reply({false, Json(zunavo::command_not_found_text(command))});

    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    int exit_code = ok ? 0 : 1;
    // One timeout for everything waited for after the answer.
    const auto wait = std::chrono::duration<double>(std::min(call.timeout_s, kLongestWaitS));
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    // The scan or export the command started ends before the runner does: its stop at the
    // exit would cut it short.
    bool work_done = sink.wait_until([&] { return !work_running(app); }, deadline);
    if (!call.wait_events.empty()) {
        const auto missing = sink.wait_for(call.wait_events, deadline);
        if (!missing.empty()) {
            std::cerr << "zunavo-cli: not sent within " << call.timeout_s << " s:";
            for (const auto& name : missing) std::cerr << ' ' << name;
            std::cerr << std::endl;
            if (ok) exit_code = kWaitRanOut;
        }
    }
    // Background jobs are stopped and joined, as when the program quits; command tasks in
    // flight are not waited for. A job that does not end soon after (a file it reads does not
    // answer, as on a stalled network share) is not waited for either: the runner leaves
    // without it, the library folded as far as it can be (what the job had committed is kept,
    // what it had not is not written, and the next start reads back what the log still holds).
    work_done = work_done && !work_running(app);
    const bool scanning = app.state().scanning.load();
    const bool exporting = app.state().exporting.load();
    const std::string waited = format_seconds(call.timeout_s);
    sink.set_stop_text(work_done
                           ? "Stopped: zunavo-cli is ending"
                           : "Stopped: the wait of zunavo-cli timed out after " + waited + " s");
    const bool ended = app.stop_within(kLeaveWithinMs);
    // Also a scan started again after the wait looked (nothing else stops one here).
    if (!work_done || sink.saw_work_stopped()) {
        const char* work = scanning && !exporting   ? "scan"
                           : exporting && !scanning ? "export"
                                                    : "scan or export";
        std::cerr << "zunavo-cli: the wait timed out after " << waited << " s, before the " << work
                  << " the command started had finished, and it was stopped: ";
        if (scanning || !exporting)
            std::cerr << "files it had not read yet are not in the library (the next scan reads "
                         "them)";
        if (scanning == exporting) std::cerr << "; ";
        if (exporting || !scanning) std::cerr << "songs it had not copied yet were not exported";
        if (!ended)
            std::cerr << ". A file it was reading did not answer: the runner left without "
                         "waiting for it";
        std::cerr << std::endl;
        if (ok) exit_code = kWaitRanOut;
    }
    std::cout.flush();
    std::_Exit(exit_code);
}
