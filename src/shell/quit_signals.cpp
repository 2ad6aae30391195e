#include "shell/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace zunavo::shell {

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop through the pipe.
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// Catches each of the three signals that is not ignored now.
void catch_quit_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal ignored when the program started (`nohup`, a shell's background job) was
        // meant to be: the program outlives the terminal that started it.
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

void quit_on_termination_signals() {
    if (g_signal_pipe[0] >= 0) return catch_quit_signals();
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier =
        new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
        }
        // exit(), not quit(): quit() first asks each window to close, and "main" refuses.
        QCoreApplication::exit(0);
    });
    catch_quit_signals();
}

}  // namespace zunavo::shell
