#include "shell/page_limits.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace zunavo::shell {

namespace {

constexpr const char* kNoPeerConnections =
    "for (const name of ['RTCPeerConnection', 'webkitRTCPeerConnection']) "
    "delete globalThis[name];";

}  // namespace

void limit_pages(QWebEngineProfile& profile) {
    // A window opened without a gesture is refused before the shell hears of it.
    profile.settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

    QWebEngineScript script;
    script.setName(QStringLiteral("no-peer-connections"));
    script.setSourceCode(QString::fromLatin1(kNoPeerConnections));
    // Before any script of the document runs, in the page's own world, in every frame.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    profile.scripts()->insert(script);
}

}  // namespace zunavo::shell
