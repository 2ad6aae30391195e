#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/result.h"

namespace zunavo::shell {

// One running program per user: a lock file and a local socket in the runtime folder
// ($XDG_RUNTIME_DIR, private to the user). A later launch sends "activate" to the running one,
// which brings its window forward and answers "ok"; the later launch then ends. The lock is held
// until the process ends, also through its exit: a launch meanwhile finds nobody to answer and
// waits for the lock, so that it starts from what the program that leaves has saved.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    struct Options {
        // Where the lock and the socket are; empty: the runtime folder.
        QString folder;
        // How long a launch waits for a program that holds the lock without answering (one
        // that is leaving, or starting): longer than any exit takes.
        std::chrono::milliseconds wait_for_holder = std::chrono::seconds(60);
        // Told once when a launch begins to wait for a holder that does not answer. The calling
        // thread's events are handled while it waits, so a window shown here draws.
        std::function<void()> on_waiting;
    };

    ~SingleInstance() override;

    // Takes the lock and starts listening (the result holds the guard), or, when another
    // instance runs, hands this launch over to it (the result is empty). When the holder does
    // not answer, waits for it to answer or to let the lock go, up to `wait_for_holder`; a holder
    // that does neither is taken as running (the result is empty).
    static Result<std::unique_ptr<SingleInstance>> acquire(std::function<void()> on_activate,
                                                           Options options);
    static Result<std::unique_ptr<SingleInstance>> acquire(std::function<void()> on_activate) {
        return acquire(std::move(on_activate), Options{});
    }

    // The program's exit begins: later launches are no longer answered, and the lock is handed
    // to the caller, who holds it until the exit's work is done.
    std::unique_ptr<QLockFile> release_for_exit();

  private:
    SingleInstance(std::unique_ptr<QLockFile> lock, std::function<void()> on_activate);
    void on_connection();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    std::function<void()> on_activate_;
};

}  // namespace zunavo::shell
