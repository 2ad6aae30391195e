#pragma once

#include <QByteArray>
#include <optional>

namespace zunavo::shell {

// The Content-Security-Policy of the page's documents: scripts only from the page's own
// scheme (no inline scripts, no eval), media and images from the local-file scheme (images also
// from https, for station pictures), and connections only to the two schemes and the radio
// relay on loopback; no frames, no plug-ins, no <base>.
QByteArray page_content_policy();

// The HTML document with the policy as a <meta http-equiv> element first in its <head>, ahead
// of every script; nothing when the document has no <head> for it to go in. (Qt 6.4 gives a
// scheme handler no way to send response headers.)
std::optional<QByteArray> with_content_policy(const QByteArray& html);

}  // namespace zunavo::shell
