// One program per user: a later launch hands over to a running one, and waits for one that is
// leaving until it has let the lock go, then starts on its own.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>

#include "shell/single_instance.h"
#include "shell/tests/qt_app.h"

namespace zunavo::shell {
namespace {

using namespace std::chrono_literals;

struct Launch {
    bool failed = false;
    bool started = false;  // took the lock: a program of its own
};

// A second launch, on a thread of its own while the GUI thread runs the first one's loop; the
// loop ends when the launch has.
Launch second_launch(const QString& folder, std::function<void()> on_waiting,
                     std::chrono::milliseconds wait_for_holder = 60s) {
    std::promise<Launch> result;
    auto done = result.get_future();
    QEventLoop loop;
    std::unique_ptr<QThread> launch(QThread::create([&] {
        SingleInstance::Options options{folder, wait_for_holder, std::move(on_waiting)};
        auto guard = SingleInstance::acquire([] {}, std::move(options));
        Launch out{!guard, guard && *guard};
        result.set_value(out);
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    }));
    launch->start();
    loop.exec();
    launch->wait();
    return done.get();
}

TEST(SingleInstance, ALaunchBesideARunningProgramBringsItForwardAndEnds) {
    testing::qt_app();
    QTemporaryDir folder;
    int activated = 0;
    auto first = SingleInstance::acquire([&activated] { ++activated; }, {folder.path(), 60s, {}});
    ASSERT_TRUE(first && *first);
    const Launch second = second_launch(folder.path(), {});
    EXPECT_FALSE(second.failed);
    EXPECT_FALSE(second.started);
    EXPECT_EQ(activated, 1);
}

TEST(SingleInstance, ALaunchWhileTheProgramLeavesWaitsForItsEndAndStartsOnItsOwn) {
    testing::qt_app();
    QTemporaryDir folder;
    int activated = 0;
    auto first = SingleInstance::acquire([&activated] { ++activated; }, {folder.path(), 60s, {}});
    ASSERT_TRUE(first && *first);
    // The exit begins: the lock stays with it while it saves.
    std::unique_ptr<QLockFile> leaving = (*first)->release_for_exit();
    ASSERT_TRUE(leaving && leaving->isLocked());
    // Once the launch waits, the exit ends (on the GUI thread, as the program's does).
    std::atomic<bool> waited = false;
    const Launch second = second_launch(folder.path(), [&] {
        waited = true;
        QMetaObject::invokeMethod(
            qApp, [&leaving] { leaving.reset(); }, Qt::QueuedConnection);
    });
    EXPECT_TRUE(waited);
    EXPECT_FALSE(second.failed);
    EXPECT_TRUE(second.started);
    EXPECT_EQ(activated, 0);
    EXPECT_FALSE(leaving);
}

// The program's launch waits on its GUI thread: what it shows meanwhile (a note that it is
// starting) must draw, so the thread's events go on during the wait. Here one of them ends the
// exit the launch waits for; a launch that blocked its thread would wait out its bound instead.
TEST(SingleInstance, ALaunchThatWaitsOnTheGuiThreadKeepsItsEventsGoing) {
    testing::qt_app();
    QTemporaryDir folder;
    auto first = SingleInstance::acquire([] {}, {folder.path(), 60s, {}});
    ASSERT_TRUE(first && *first);
    std::unique_ptr<QLockFile> leaving = (*first)->release_for_exit();
    int waits = 0;
    auto second = SingleInstance::acquire([] {}, {folder.path(), 20s, [&] {
                                                      ++waits;
                                                      QTimer::singleShot(
                                                          0, qApp, [&leaving] { leaving.reset(); });
                                                  }});
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second) << "the launch did not start on its own";
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(leaving);
}

TEST(SingleInstance, AHolderThatNeverAnswersNorLeavesEndsTheWaitAfterItsBound) {
    testing::qt_app();
    QTemporaryDir folder;
    auto first = SingleInstance::acquire([] {}, {folder.path(), 60s, {}});
    ASSERT_TRUE(first && *first);
    std::unique_ptr<QLockFile> hung = (*first)->release_for_exit();
    const Launch second = second_launch(folder.path(), {}, 300ms);
    EXPECT_FALSE(second.failed);
    EXPECT_FALSE(second.started);
    EXPECT_TRUE(hung->isLocked());
}

}  // namespace
}  // namespace zunavo::shell
