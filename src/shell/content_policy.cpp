#include "shell/content_policy.h"

#include <QList>

#include "shell/url_schemes.h"

namespace zunavo::shell {

namespace {

// Every link of the document asks for a new window, which tells the shell whether the user
// clicked it (shell/link_rule.h). It names no address, so the document's base stays its own.
constexpr const char* kLinksAskForANewWindow = R"(<base target="_blank">)";

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

QByteArray page_content_policy(std::optional<uint16_t> relay_port) {
    const QByteArray app = QByteArray(kAppScheme) + "://" + kAppHost;
    const QByteArray files = kAssetOrigin;
    // The radio relay, on the loopback port it listens on; no other port of this machine.
    const QByteArray relay =
        relay_port ? " http://127.0.0.1:" + QByteArray::number(*relay_port) : QByteArray();
    const QList<QByteArray> directives = {
        "default-src 'none'",
        "script-src " + app,
        "style-src " + app,
        // Station pictures are the directory's favicon addresses, over https only.
        "img-src " + app + " " + files + " data: blob: https:",
        "media-src " + files + relay + " blob:",
        "connect-src " + app + " " + files + relay,
        "font-src " + app + " data:",
        "object-src 'none'",
        "frame-src 'none'",
        "worker-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    };
    return directives.join("; ");
}

std::optional<QByteArray> with_content_policy(const QByteArray& html, const QByteArray& policy) {
    // The first <head> start tag, with or without attributes (<header> is not one).
    const QByteArray lower = html.toLower();
    qsizetype at = 0;
    for (;;) {
        at = lower.indexOf("<head", at);
        if (at < 0) return std::nullopt;
        const qsizetype next = at + 5;
        if (next < lower.size() && (lower[next] == '>' || is_html_space(lower[next]))) break;
        at = next;
    }
    const qsizetype end = html.indexOf('>', at);
    if (end < 0) return std::nullopt;
    QByteArray out = html;
    out.insert(end + 1, R"(<meta http-equiv="Content-Security-Policy" content=")" + policy +
                            R"(">)" + kLinksAskForANewWindow);
    return out;
}

}  // namespace zunavo::shell
