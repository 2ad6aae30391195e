/*
 * Runs a program as a child process and gathers its output, exit status, CPU time and count of
 * bytes read. The parent drains the pipe to its end, waits for the child to end without reaping
 * it, reads its count from /proc, and then reaps it for status and usage. The order matters: the
 * /proc entry goes away with the reaping.
 */
#include "support/counted_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zunavo::testing {

namespace {

// `rchar` of /proc/<pid>/io: what the process's read calls answered.
uint64_t read_chars_of(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The pointers lead into the strings themselves, so `texts` must outlive the result unchanged;
// execve finds the end of the array by the closing null.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

CountedRun run_counting_reads(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
    CountedRun run;
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    const auto arg_ptrs = pointers_to(args);
    const auto var_ptrs = pointers_to(vars);
    int pipe_fds[2];
    // Close-on-exec drops both pipe ends in the new program, while the copy dup2 makes as standard
    // output stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return run;
    }
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execve(arg_ptrs[0], arg_ptrs.data(), var_ptrs.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buf[4096];
    // Read before waiting: a child facing a full pipe would block and never end.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.out.append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    // Ended but not reaped: its counts are still there to read.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    run.bytes_read = read_chars_of(pid);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

}  // namespace zunavo::testing
