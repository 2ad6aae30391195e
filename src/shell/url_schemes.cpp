#include "shell/url_schemes.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/content_policy.h"

namespace zunavo::shell {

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

AppSchemeHandler::AppSchemeHandler(const PageAssets& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {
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

const QByteArray* AppSchemeHandler::with_policy(const QString& path, const QByteArray& html) {
    auto it = documents_.constFind(path);
    if (it == documents_.cend()) {
        // A document the policy cannot be put into is not served at all.
        auto policed = with_content_policy(html);
        if (!policed) return nullptr;
        it = documents_.insert(path, std::move(*policed));
    }
    return &it.value();
}

AssetSchemeHandler::AssetSchemeHandler(const AssetScope& scope, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), scope_(scope) {}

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
    const QString file_name = QString::fromStdString(granted->path.string());
    // A seekable file parented to the job: the web view answers Range requests from it. It
    // reads the descriptor that was checked, never the path again.
    auto* file = new QFile(job);
    if (!file->open(granted->fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    (void)granted->fd.release();
    static const QMimeDatabase mime_db;
    const QByteArray type =
        mime_db.mimeTypeForFile(file_name, QMimeDatabase::MatchExtension).name().toUtf8();
    job->reply(type, file);
}

}  // namespace zunavo::shell
