// The signals that end a session end the event loop like the tray's quit item, so that the
// program's exit runs: none of them ends the process on the spot.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>

#include "shell/quit_signals.h"
#include "shell/tests/qt_app.h"

namespace zunavo::shell {
namespace {

// Started with SIGHUP ignored (`nohup zunavo`), the program outlives its terminal: the ignore
// stays, while the other two signals still end the loop.
TEST(QuitSignals, ASignalInheritedAsIgnoredStaysIgnored) {
    testing::qt_app();
    const auto handler = [](int sig) {
        struct sigaction now {};
        EXPECT_EQ(sigaction(sig, nullptr, &now), 0);
        return now.sa_handler;
    };
    ::signal(SIGHUP, SIG_IGN);
    quit_on_termination_signals();
    EXPECT_EQ(handler(SIGHUP), SIG_IGN);
    ::raise(SIGHUP);  // discarded: the test goes on
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    hang.start(60000);
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Back to the default: a later call catches it again.
    ::signal(SIGHUP, SIG_DFL);
    quit_on_termination_signals();
    EXPECT_NE(handler(SIGHUP), SIG_DFL);
    EXPECT_NE(handler(SIGHUP), SIG_IGN);
}

TEST(QuitSignals, TerminationInterruptAndHangUpEachEndTheEventLoopCleanly) {
    testing::qt_app();
    quit_on_termination_signals();
    quit_on_termination_signals();  // a second call changes nothing
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Only bounds a hang: the signal ends the loop with 0 long before.
        QTimer hang;
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        hang.start(60000);
        QTimer::singleShot(0, [sig] { ::raise(sig); });
        EXPECT_EQ(QCoreApplication::exec(), 0) << strsignal(sig);
    }
}

}  // namespace
}  // namespace zunavo::shell
