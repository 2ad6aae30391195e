#include "platform/open_external.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/find_program.h"

extern char** environ;

namespace zunavo::platform {

namespace {

// Reads the errno a failed exec wrote into the pipe; 0 when the exec succeeded (the pipe
// closed on exec without a word).
int read_exec_error(int fd) {
    int err = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &err, sizeof err);
        if (got == static_cast<ssize_t>(sizeof err)) return err;
        if (got < 0 && errno == EINTR) continue;
        return 0;
    }
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return AppError::io(EINVAL);
    ZN_TRY(const std::string program, find_program(argv[0]));
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    // Forked twice: the middle child starts the program and ends at once, so the program's
    // parent is init (or the session's subreaper), which reaps it; this process reaps only the
    // middle child, right here. A failed exec reports its errno through a close-on-exec pipe.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return AppError::io(errno);
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return AppError::io(err);
    }
    if (middle == 0) {
        // Between fork and exec only async-signal-safe calls.
        ::close(pipe_fds[0]);
        const pid_t child = ::fork();
        if (child < 0) {
            const int err = errno;
            (void)!::write(pipe_fds[1], &err, sizeof err);
            ::_exit(127);
        }
        if (child == 0) {
            ::setsid();
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &dfl, nullptr);
            ::execve(program.c_str(), cargv.data(), environ);
            const int err = errno;
            (void)!::write(pipe_fds[1], &err, sizeof err);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    const int err = read_exec_error(pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (err != 0) return AppError::io(err);
    return {};
}

Status open_with_explorer(const std::string& target) {
    return spawn_detached({"xdg-open", target});
}

}  // namespace zunavo::platform
