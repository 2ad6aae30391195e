#include "shell/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "platform/data_dirs.h"

namespace zunavo::shell {

namespace {

constexpr QByteArrayView kActivate = "activate";
// Longest message a client may send: anything longer is not ours.
constexpr qint64 kMaxMessage = 64;

Result<QString> runtime_dir() {
    // Honours $XDG_RUNTIME_DIR and makes sure the folder is private to the user.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return AppError::shell("no runtime folder for the single-instance guard");
    return dir;
}

// Tells the running instance to come forward. The guard may be starting up, so connecting is
// retried for a few seconds.
void send_activate(const QString& socket_path) {
    for (int attempt = 0; attempt < 25; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socket_path);
        if (socket.waitForConnected(400)) {
            socket.write(kActivate.data(), kActivate.size());
            socket.write("\n");
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return;
        }
        QThread::msleep(200);
    }
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<QLockFile> lock, std::function<void()> on_activate)
    : lock_(std::move(lock)), on_activate_(std::move(on_activate)) {}

SingleInstance::~SingleInstance() {
    server_.close();
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::function<void()> on_activate) {
    ZN_TRY(const QString dir, runtime_dir());
    const QString base = dir + QLatin1Char('/') + QString::fromLatin1(platform::kAppIdentifier);
    const QString socket_path = base + QStringLiteral(".sock");

    auto lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Held for the life of the process; only a dead holder's lock is stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError)
            return AppError::shell("cannot take the single-instance lock in " + dir.toStdString());
        send_activate(socket_path);
        return std::unique_ptr<SingleInstance>();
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

void SingleInstance::on_connection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessage + 1).trimmed();
            socket->disconnectFromServer();
            if (line == kActivate) on_activate_();
        });
    }
}

}  // namespace zunavo::shell
