#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <functional>
#include <memory>

#include "core/result.h"

namespace zunavo::shell {

// One running program per user: a lock file and a local socket in the runtime folder
// ($XDG_RUNTIME_DIR, private to the user). A later launch sends "activate" to the running
// one and ends.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    ~SingleInstance() override;

    // Takes the lock and starts listening (the result holds the guard), or, when another
    // instance holds it, hands this launch over to it (the result is empty).
    static Result<std::unique_ptr<SingleInstance>> acquire(std::function<void()> on_activate);

  private:
    SingleInstance(std::unique_ptr<QLockFile> lock, std::function<void()> on_activate);
    void on_connection();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    std::function<void()> on_activate_;
};

}  // namespace zunavo::shell
