#include "shell/engine_flags.h"

#include <QByteArray>
#include <QtGlobal>

namespace zunavo::shell {

namespace {

constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kInProcessAudio = "AudioServiceOutOfProcess";

}  // namespace

std::string with_engine_flags(std::string_view flags) {
    std::string out(flags);
    // The engine keeps only the last --disable-features: join the user's list, if any.
    std::size_t at = std::string::npos;
    for (std::size_t from = 0; (from = out.find(kDisableFeatures, from)) != std::string::npos;
         from += kDisableFeatures.size()) {
        if (from == 0 || out[from - 1] == ' ') at = from;
    }
    if (at == std::string::npos) {
        if (!out.empty() && out.back() != ' ') out += ' ';
        out += kDisableFeatures;
        out += kInProcessAudio;
        return out;
    }
    const std::size_t list = at + kDisableFeatures.size();
    const std::size_t end = std::min(out.find(' ', list), out.size());
    const std::string_view features = std::string_view(out).substr(list, end - list);
    if (features.empty()) {
        out.insert(end, kInProcessAudio);
    } else {
        out.insert(end, std::string(",").append(kInProcessAudio));
    }
    return out;
}

void set_engine_flags() {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(with_engine_flags(flags.toStdString())));
}

}  // namespace zunavo::shell
