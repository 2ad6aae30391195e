#include "shell/single_instance.h"

#include <QDir>
#include <QEventLoop>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <utility>

#include "core/log.h"
#include "platform/data_dirs.h"

namespace zunavo::shell {

namespace {

constexpr QByteArrayView kActivate = "activate";
constexpr QByteArrayView kAnswered = "ok";
// Longest message a client may send: anything longer is not ours.
constexpr qint64 kMaxMessage = 64;

Result<QString> runtime_dir() {
    // Honours $XDG_RUNTIME_DIR and makes sure the folder is private to the user.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return AppError::shell("no runtime folder for the single-instance guard");
    return dir;
}

// Asks the running instance to come forward: true once it answered that it did. A holder of
// the lock that is leaving (or not yet listening) does not answer.
bool ask_to_come_forward(const QString& socket_path) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(400)) return false;
    socket.write(kActivate.data(), kActivate.size());
    socket.write("\n");
    if (!socket.waitForBytesWritten(1000)) return false;
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kMaxMessage || !socket.waitForReadyRead(2000)) return false;
    }
    return socket.readLine(kMaxMessage + 1).trimmed() == kAnswered;
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<QLockFile> lock, std::function<void()> on_activate)
    : lock_(std::move(lock)), on_activate_(std::move(on_activate)) {}

SingleInstance::~SingleInstance() {
    server_.close();
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::function<void()> on_activate,
                                                                Options options) {
    QString dir = options.folder;
    if (dir.isEmpty()) {
        ZN_TRY(QString runtime, runtime_dir());
        dir = std::move(runtime);
    }
    const QString base = dir + QLatin1Char('/') + QString::fromLatin1(platform::kAppIdentifier);
    const QString socket_path = base + QStringLiteral(".sock");

    auto lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Held for the life of the process; only a dead holder's lock is stale.
    lock->setStaleLockTime(0);
    const auto deadline = std::chrono::steady_clock::now() + options.wait_for_holder;
    bool waiting = false;
    while (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError)
            return AppError::shell("cannot take the single-instance lock in " + dir.toStdString());
        if (ask_to_come_forward(socket_path)) return std::unique_ptr<SingleInstance>();
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warning("startup", "Zunavo is running but does not answer; this launch ends");
            return std::unique_ptr<SingleInstance>();
        }
        // A program that is leaving lets the lock go once its exit has saved everything.
        if (!std::exchange(waiting, true) && options.on_waiting) options.on_waiting();
        // The thread's events go on during the pause: a window that on_waiting showed draws.
        QEventLoop pause;
        QTimer::singleShot(std::chrono::milliseconds(50), &pause, &QEventLoop::quit);
        pause.exec();
    }

    std::unique_ptr<SingleInstance> guard(
        new SingleInstance(std::move(lock), std::move(on_activate)));
    guard->server_.setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a holder that died is ours to replace: we hold the lock now.
    QLocalServer::removeServer(socket_path);
    if (!guard->server_.listen(socket_path))
        return AppError::shell("cannot listen for other launches: " +
                               guard->server_.errorString().toStdString());
    QObject::connect(&guard->server_, &QLocalServer::newConnection, guard.get(),
                     &SingleInstance::on_connection);
    return guard;
}

std::unique_ptr<QLockFile> SingleInstance::release_for_exit() {
    server_.close();
    return std::move(lock_);
}

void SingleInstance::on_connection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessage + 1).trimmed();
            if (line == kActivate) {
                on_activate_();
                socket->write(kAnswered.data(), kAnswered.size());
                socket->write("\n");
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace zunavo::shell
