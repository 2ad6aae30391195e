#include "shell/content_policy.h"

#include <QList>

#include "shell/url_schemes.h"

namespace zunavo::shell {

namespace {

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

QByteArray page_content_policy() {
    const QByteArray app = QByteArray(kAppScheme) + "://" + kAppHost;
    const QByteArray files = kAssetOrigin;
    // The radio relay listens on a loopback port chosen at run time.
    const QByteArray relay = "http://127.0.0.1:*";
    const QList<QByteArray> directives = {
        "default-src 'none'",
        "script-src " + app,
        "style-src " + app,
        // Station pictures are the directory's favicon addresses, over https only.
        "img-src " + app + " " + files + " data: blob: https:",
        "media-src " + files + " " + relay + " blob:",
        "connect-src " + app + " " + files + " " + relay,
        "font-src " + app + " data:",
        "object-src 'none'",
        "frame-src 'none'",
        "worker-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    };
    return directives.join("; ");
}

std::optional<QByteArray> with_content_policy(const QByteArray& html) {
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
    out.insert(end + 1, R"(<meta http-equiv="Content-Security-Policy" content=")" +
                            page_content_policy() + R"(">)");
    return out;
}

}  // namespace zunavo::shell
