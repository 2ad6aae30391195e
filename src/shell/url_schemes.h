#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include "shell/asset_scope.h"
#include "shell/page_assets.h"

namespace zunavo::shell {

// zunavo://app/<path>: the embedded page. zasset://localhost/<encoded absolute path>: local
// files of the granted folders.
inline constexpr const char* kAppScheme = "zunavo";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAssetScheme = "zasset";
inline constexpr const char* kAssetOrigin = "zasset://localhost";

// Must run before QApplication exists: a scheme registered later loses its secure context.
void register_url_schemes();

// The MIME type served for a page file, by its extension.
QByteArray page_mime_type(const QString& path);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    AppSchemeHandler(const PageAssets& assets, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    // The page document with the content policy in it, made once per document.
    const QByteArray* with_policy(const QString& path, const QByteArray& html);

    const PageAssets& assets_;
    QByteArray channel_script_;
    QHash<QString, QByteArray> documents_;
};

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    AssetSchemeHandler(const AssetScope& scope, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    const AssetScope& scope_;
};

}  // namespace zunavo::shell
