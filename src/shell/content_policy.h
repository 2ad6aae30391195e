#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace zunavo::shell {

// The Content-Security-Policy of the page's documents: scripts only from the page's own
// scheme (no inline scripts, no eval), media and images from the local-file scheme (images also
// from https, for station pictures), and connections only to the two schemes and the radio
// relay, whose loopback port is `relay_port` (none when the relay could not start); no frames,
// no plug-ins, no <base> address.
QByteArray page_content_policy(std::optional<uint16_t> relay_port);

// The HTML document with `policy` as a <meta http-equiv> element first in its <head>, ahead
// of every script, followed by <base target="_blank">: a link then asks for a new window,
// which the engine tells the shell whether the user asked for, and the shell opens its address
// outside only then (shell/link_rule.h). Nothing when the document has no <head> for them to
// go in. (Qt 6.4 gives a scheme handler no way to send response headers.)
std::optional<QByteArray> with_content_policy(const QByteArray& html, const QByteArray& policy);

}  // namespace zunavo::shell
