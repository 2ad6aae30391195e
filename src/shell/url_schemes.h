#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QThreadPool>
#include <QWebEngineUrlSchemeHandler>
#include <filesystem>

#include <memory>

#include "shell/answer_store.h"
#include "shell/asset_scope.h"
#include "shell/page_assets.h"

namespace zunavo::shell {

// zunavo://app/<path>: the embedded page, and under /answer/ the large answers parked for it.
// zasset://localhost/<encoded absolute path>: local
// files of the granted folders.
inline constexpr const char* kAppScheme = "zunavo";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAssetScheme = "zasset";
inline constexpr const char* kAssetOrigin = "zasset://localhost";

// Must run before QApplication exists: a scheme registered later loses its secure context.
void register_url_schemes();

// The full URL of a parked answer.
QString answer_url(const QString& token);

// The MIME type served for a page file, by its extension.
QByteArray page_mime_type(const QString& path);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    // `policy`: the Content-Security-Policy each page document carries.
    AppSchemeHandler(const PageAssets& assets, std::shared_ptr<AnswerStore> answers,
                     QByteArray policy, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    // A parked answer, given once and only to the page's own documents.
    void serve_answer(QWebEngineUrlRequestJob* job, std::string_view token);
    // The page document with the content policy in it, made once per document.
    const QByteArray* with_policy(const QString& path, const QByteArray& html);

    const PageAssets& assets_;
    std::shared_ptr<AnswerStore> answers_;
    const QByteArray policy_;
    QByteArray channel_script_;
    QHash<QString, QByteArray> documents_;
};

// Serves granted files as they are; a picture asked for with "?size=N" (a thumbnail size) is
// served as a thumbnail kept in `thumbnail_dir`, made on a worker at the first request.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    AssetSchemeHandler(const AssetScope& scope, std::filesystem::path thumbnail_dir,
                       QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    void make_thumbnail_then_reply(QWebEngineUrlRequestJob* job, GrantedFile source, int size,
                                   std::filesystem::path target);

    const AssetScope& scope_;
    std::filesystem::path thumbnail_dir_;
    // Thumbnails are made here, off the GUI thread; its destructor waits for the ones under way.
    QThreadPool makers_;
};

}  // namespace zunavo::shell
