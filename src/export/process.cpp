/*
 * Starts a child program with posix_spawnp and captures what it writes to its two output streams.
 * run_program makes a pipe for each stream, hands the write ends to the child, closes its own
 * copies, lets drain collect both streams and only then waits for the child. That order matters: a
 * child that fills a pipe nobody reads blocks, so waiting first could hang for good.
 */
#include "export/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

extern char** environ;

namespace zunavo {

namespace {

using platform::UniqueFd;

struct Pipe {
    UniqueFd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of spawned programs; the copies that dup2 makes
    // for the child lose the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return AppError::io(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads both streams until each reaches its end.
Status drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        // Both pipes are polled together: reading one to its end first could deadlock with a child
        // blocked on the other.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // At the end of a stream or on a read error the entry is retired, as poll skips
                // negative descriptors.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return {};
}

}  // namespace

Result<ProcessOutput> run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return AppError::io(EINVAL);
    ZN_TRY(Pipe out, make_pipe());
    ZN_TRY(Pipe err, make_pipe());

    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return AppError::io(rc);
    // While the parent still holds a write end, that pipe never reports its end and drain would
    // not return.
    out.write = UniqueFd();
    err.write = UniqueFd();

    ProcessOutput result;
    const Status read = drain(out.read, err.read, result.out, result.err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return AppError::io(errno);
    }
    // A failed read is reported only after the wait, so the child leaves no zombie.
    if (!read) return read.error();
    // A child killed by SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace zunavo
