#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <optional>
#include <type_traits>
#include <utility>

namespace zunavo::shell {

inline bool on_gui_thread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `fn` on the GUI thread without waiting for it.
template <typename F>
void post_to_gui(F&& fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(fn),
                              Qt::QueuedConnection);
}

// Runs `fn` on the GUI thread and waits for its result; runs it at once when already there
// (waiting on ourselves would never end).
template <typename F>
auto call_on_gui(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_gui_thread()) return fn();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(fn),
                                  Qt::BlockingQueuedConnection);
    } else {
        std::optional<R> result;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { result.emplace(fn()); },
            Qt::BlockingQueuedConnection);
        return std::move(*result);
    }
}

}  // namespace zunavo::shell
