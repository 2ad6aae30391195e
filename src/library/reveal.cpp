/*
 * Shows a song's file or a library folder in the desktop's file manager. The two entry points at
 * the end check their input against the database or the library's folders, then hand a path to
 * reveal_in_explorer. That tries a D-Bus call through the launcher's waiting function and, on any
 * nonzero result, opens the parent folder through its non-waiting one. Programs get argument
 * vectors, so paths need no shell quoting.
 */
#include "library/reveal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/app_state.h"
#include "library/library_folders.h"
#include "library/song_query.h"
#include "platform/open_external.h"

extern char** environ;

namespace zunavo {

namespace {

// How long the file manager's D-Bus service may take to answer before we fall back.
constexpr auto kDbusWait = std::chrono::seconds(5);

// Polls instead of blocking in waitpid, so the deadline can be enforced. Every failure, including
// death by a signal, becomes -1, which the caller treats like a nonzero exit.
int run_and_wait_bounded(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> cargv;
    // These pointers borrow from argv, which must stay unchanged until the spawn returns.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + kDbusWait;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // An interrupted wait is simply polled again; other errors end it.
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child must still be reaped, or it would stay behind as a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Launcher system_launcher() {
    return Launcher{run_and_wait_bounded, [](const std::vector<std::string>& argv) {
                        return platform::spawn_detached(argv);
                    }};
}

std::string file_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// "/music/a/" loses its trailing slash and gives "/music"; a bare "song.mp3" gives ".", and "/"
// stays "/".
std::string parent_folder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// dbus-send gives up after 4 seconds, inside the 5-second wait, so a silent service normally ends
// in its own error exit before the kill.
Status reveal_in_explorer(const std::string& path, const Launcher& launcher) {
    // The URI is fully percent-escaped, so dbus-send sees no separators (commas) inside it.
    const int rc = launcher.run_and_wait(
        {"dbus-send", "--session", "--print-reply", "--reply-timeout=4000",
         "--dest=org.freedesktop.FileManager1", "--type=method_call",
         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
         "array:string:" + file_uri(path), "string:"});
    if (rc == 0) return {};
    std::string folder = parent_folder(path);
    // One argv element; a leading "-" must not read as an option.
    if (!folder.empty() && folder[0] == '-') folder = "./" + folder;
    return launcher.spawn({"xdg-open", folder});
}

Status reveal_song(AppState& state, int64_t song_id, const Launcher& launcher) {
    // The lambda's scope releases the db lock before the launcher runs, which may wait for
    // seconds.
    Result<std::optional<std::string>> path = [&] {
        auto db = state.lock_db();
        return song_path(*db, song_id);
    }();
    if (!path) return std::move(path).error();
    if (!*path) return AppError::msg("Song not found");
    return reveal_in_explorer(**path, launcher);
}

Status reveal_library_folder(AppState& state, const std::string& path, const Launcher& launcher) {
    ZN_TRY(auto folders, load_library_folders(state));
    bool inside = false;
    for (const auto& f : folders)
        if (is_within(path, f)) {
            inside = true;
            break;
        }
    // Membership is tested before existence, so a path outside the library gets this answer
    // whether or not it exists.
    if (!inside) return AppError::msg("That folder isn't in your library");
    if (!is_existing_folder(path)) return AppError::msg("Folder not found");
    return reveal_in_explorer(path, launcher);
}

}  // namespace zunavo
