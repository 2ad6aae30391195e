/*
 * Turns the flag string into a list of words, edits that list and joins it again with single
 * spaces. The editing works on plain strings; only set_engine_flags touches the environment,
 * reading the variable and writing the result back.
 */
#include "shell/engine_flags.h"

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <vector>

namespace zunavo::shell {

namespace {

constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kOutOfProcessAudio = "AudioServiceOutOfProcess";
constexpr std::string_view kNoUnsandboxedZygote = "--no-unsandboxed-zygote";
// WebRTC sends no UDP and gathers no address of this machine.
constexpr std::string_view kWebRtcPolicySwitch = "--force-webrtc-ip-handling-policy";
constexpr std::string_view kWebRtcPolicy =
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a further space, find gives npos, which min cuts to the text's length, so the
        // last word is kept.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        // In "a  b" the second space gives end == at, so no empty word is added.
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

}  // namespace

std::string with_engine_flags(std::string_view flags) {
    std::vector<std::string> words = words_of(flags);
    std::erase_if(words, [](const std::string& w) {
        // The "=" check spares a longer switch that merely begins with this name.
        return w == kWebRtcPolicySwitch ||
               (w.starts_with(kWebRtcPolicySwitch) && w[kWebRtcPolicySwitch.size()] == '=');
    });
    // The engine keeps only the last --disable-features: the user's list, if any, is extended.
    const auto list = std::find_if(words.rbegin(), words.rend(), [](const std::string& w) {
        return w.starts_with(kDisableFeatures);
    });
    if (list == words.rend()) {
        words.push_back(std::string(kDisableFeatures).append(kOutOfProcessAudio));
    } else {
        // "--disable-features=A" gets a comma before the new name; an empty list gets none.
        if (list->size() > kDisableFeatures.size()) *list += ',';
        *list += kOutOfProcessAudio;
    }
    if (std::find(words.begin(), words.end(), kNoUnsandboxedZygote) == words.end())
        words.emplace_back(kNoUnsandboxedZygote);
    words.emplace_back(kWebRtcPolicy);
    std::string out;
    for (const auto& w : words) out.append(out.empty() ? "" : " ").append(w);
    return out;
}

void set_engine_flags() {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // An unset variable reads as empty, leaving just the three switches added here.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(with_engine_flags(flags.toStdString())));
}

}  // namespace zunavo::shell
