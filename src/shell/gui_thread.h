#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <optional>
#include <utility>

#include "core/result.h"

namespace zunavo::shell {

inline bool on_gui_thread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `fn` on the GUI thread without waiting for it; dropped once the application object is
// gone (background jobs may still report while the program ends).
template <typename F>
void post_to_gui(F&& fn) {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(fn), Qt::QueuedConnection);
}

// Runs `fn` on the GUI thread and waits for it; runs it at once when already there (waiting on
// ourselves would never end). Skipped once the application object is gone.
template <typename F>
void call_on_gui(F&& fn) {
    if (on_gui_thread()) {
        fn();
    } else if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::forward<F>(fn), Qt::BlockingQueuedConnection);
    }
}

// The same for window work that can fail; when the program is ending and `fn` never ran, the
// answer is a Shell error.
template <typename F>
Status status_on_gui(F&& fn) {
    if (on_gui_thread()) return fn();
    std::optional<Status> result;
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [&] { result.emplace(fn()); }, Qt::BlockingQueuedConnection);
    }
    if (!result) return AppError::shell("the desktop is closing");
    return std::move(*result);
}

// Lets the GUI thread's event loop run for a while; the web engine finishes closing pages and
// writing the profile's storage in tasks on this loop.
inline void spin_event_loop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace zunavo::shell
