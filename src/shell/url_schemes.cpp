#include "shell/url_schemes.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <fcntl.h>
#include <sys/stat.h>

#include <QPointer>
#include <atomic>
#include <memory>

#include "shell/byte_range.h"
#include "shell/content_policy.h"
#include "shell/gui_thread.h"
#include "shell/thumbnails.h"

namespace zunavo::shell {

namespace {

constexpr int kThumbnailMakers = 2;

// A parked answer being read: it holds what keeps the bytes of its text alive for as long as the
// web view reads them.
class AnswerBuffer final : public QBuffer {
  public:
    AnswerBuffer(std::shared_ptr<const void> owner, QObject* parent)
        : QBuffer(parent), owner_(std::move(owner)) {}

  private:
    std::shared_ptr<const void> owner_;
};

QByteArray file_mime_type(const std::filesystem::path& path) {
    static const QMimeDatabase mime_db;
    return mime_db
        .mimeTypeForFile(QString::fromStdString(path.string()), QMimeDatabase::MatchExtension)
        .name()
        .toUtf8();
}

// Answers the job with the open file, seekable, parented to the job: the web view answers Range
// requests from it. It reads the descriptor that was checked, never the path again.
void reply_with_file(QWebEngineUrlRequestJob* job, platform::UniqueFd fd, const QByteArray& type) {
    auto* file = new QFile(job);
    if (!file->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    (void)fd.release();
    job->reply(type, file);
}

// A thumbnail made before: a regular file of our own folder.
std::optional<platform::UniqueFd> open_thumbnail(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return fd;
}

}  // namespace

void register_url_schemes() {
    for (const char* name : {kAppScheme, kAssetScheme}) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // No LocalAccessAllowed: the page reads no file: URL; local files come only through
        // the local-file scheme, which serves the granted folders.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

QByteArray page_mime_type(const QString& path) {
    static const QHash<QString, QByteArray> kTypes = {
        {"html", "text/html;charset=utf-8"},
        {"js", "text/javascript;charset=utf-8"},
        {"mjs", "text/javascript;charset=utf-8"},
        {"css", "text/css;charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain;charset=utf-8"},
    };
    const QString ext = QFileInfo(path).suffix().toLower();
    return kTypes.value(ext, "application/octet-stream");
}

QString answer_url(const QString& token) {
    return QString::fromLatin1(kAppScheme) + QStringLiteral("://") + QString::fromLatin1(kAppHost) +
           answer_path(token);
}

AppSchemeHandler::AppSchemeHandler(const PageAssets& assets, std::shared_ptr<AnswerStore> answers,
                                   QByteArray policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      assets_(assets),
      answers_(std::move(answers)),
      policy_(std::move(policy)) {
    // Qt's own client of the channel, so both ends always match.
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (script.open(QIODevice::ReadOnly)) channel_script_ = script.readAll();
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kAppHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString path = url.path();
    const QByteArray path_bytes = path.toUtf8();
    const std::string_view path_view(path_bytes.constData(), path_bytes.size());
    if (path_view.starts_with(kAnswerPath)) {
        if (auto token = answer_token(path_view)) {
            serve_answer(job, *token);
        } else {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        }
        return;
    }
    const QByteArray* bytes = assets_.find(path);
    QByteArray type = page_mime_type(path);
    if (!bytes && path == QLatin1String("/qwebchannel.js") && !channel_script_.isEmpty()) {
        bytes = &channel_script_;
    }
    if (bytes && type.startsWith("text/html")) bytes = with_policy(path, *bytes);
    if (!bytes) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer reads the shared bytes without copying them and dies with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(*bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
}

void AppSchemeHandler::serve_answer(QWebEngineUrlRequestJob* job, std::string_view token) {
    // Only a document of the page itself reads answers; a token asked for by anything else is
    // left in place for its reader.
    const QUrl from = job->initiator();
    if (from.scheme() != QLatin1String(kAppScheme) || from.host() != QLatin1String(kAppHost) ||
        job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto answer = answers_ ? answers_->take(token) : std::nullopt;
    if (!answer) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new AnswerBuffer(std::move(answer->owner), job);
    buffer->setData(std::move(answer->json));
    buffer->open(QIODevice::ReadOnly);
    job->reply("application/json", buffer);
}

const QByteArray* AppSchemeHandler::with_policy(const QString& path, const QByteArray& html) {
    auto it = documents_.constFind(path);
    if (it == documents_.cend()) {
        // A document the policy cannot be put into is not served at all.
        auto policed = with_content_policy(html, policy_);
        if (!policed) return nullptr;
        it = documents_.insert(path, std::move(*policed));
    }
    return &it.value();
}

AssetSchemeHandler::AssetSchemeHandler(const AssetScope& scope, std::filesystem::path thumbnail_dir,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), scope_(scope), thumbnail_dir_(std::move(thumbnail_dir)) {
    makers_.setMaxThreadCount(kThumbnailMakers);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String("localhost")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
    auto granted = scope_.open(std::string_view(encoded.constData(), encoded.size()));
    if (!granted) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // A thumbnail only ever stands for a granted file: the checks above hold for it too.
    if (const auto size = requested_thumbnail_size(url.query()); size && !thumbnail_dir_.empty()) {
        auto target =
            thumbnail_target(thumbnail_dir_, granted->path.string(), granted->fd.get(), *size);
        if (target) {
            if (auto made = open_thumbnail(*target)) {
                reply_with_file(job, std::move(*made), "image/jpeg");
                return;
            }
            make_thumbnail_then_reply(job, std::move(*granted), *size, std::move(*target));
            return;
        }
    }
    const QByteArray type = file_mime_type(granted->path);
    if (!url.query().isEmpty()) {
        // One run of a song file, played as a file of its own: the range must lie in the file.
        struct stat st {};
        const auto range =
            ::fstat(granted->fd.get(), &st) == 0 && st.st_size >= 0
                ? requested_byte_range(url.query(), static_cast<uint64_t>(st.st_size))
                : std::nullopt;
        if (range) {
            auto* part =
                new FileRangeDevice(std::move(granted->fd), range->first, range->second, job);
            part->open(QIODevice::ReadOnly);
            job->reply(type, part);
            return;
        }
        if (url.query().startsWith(QLatin1String("part="))) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
    }
    reply_with_file(job, std::move(granted->fd), type);
}

void AssetSchemeHandler::make_thumbnail_then_reply(QWebEngineUrlRequestJob* job, GrantedFile source,
                                                   int size, std::filesystem::path target) {
    // A tile scrolled away cancels its request: the job goes, and a maker that has not begun
    // skips the picture.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(job, &QObject::destroyed, [gone] { gone->store(true); });
    auto picture = std::make_shared<GrantedFile>(std::move(source));
    QPointer<QWebEngineUrlRequestJob> guard(job);
    makers_.start([guard, gone, picture, size, target = std::move(target)] {
        const Thumbnail result =
            gone->load() ? Thumbnail::failed : make_thumbnail(picture->fd.get(), size, target);
        post_to_gui([guard, picture, result, target] {
            if (!guard) return;
            if (result == Thumbnail::made) {
                if (auto made = open_thumbnail(target)) {
                    reply_with_file(guard, std::move(*made), "image/jpeg");
                    return;
                }
            }
            // No thumbnail: the picture itself, which the web view may still decode (or show
            // as broken, and the page draws its letter tile).
            reply_with_file(guard, std::move(picture->fd), file_mime_type(picture->path));
        });
    });
}

}  // namespace zunavo::shell
