/*
 * Turns a title, an artist and the play state into the tray's three strings: without a title it
 * returns fixed texts early, otherwise one label, shortened if needed, serves as both menu line
 * and tooltip.
 */
#include "core/now_playing.h"

#include "core/about.h"
#include "text/utf8.h"

namespace zunavo {

namespace {
constexpr size_t kMaxLabel = 60;
}

TrayTexts now_playing_texts(const std::optional<std::string>& title,
                            const std::optional<std::string>& artist, bool playing) {
    TrayTexts out;
    out.toggle_text = playing ? "Pause" : "Play";
    if (!title) {
        out.now_line = "Nothing playing";
        out.tooltip = kProductName;
        return out;
    }
    // An empty artist counts as none, so no dash is left without a name after it.
    std::string label = (artist && !artist->empty()) ? *title + " \u2014 " + *artist : *title;
    // Characters, not bytes: a long label keeps its first 59 characters and an ellipsis.
    if (text::code_point_count(label) > kMaxLabel)
        label = text::first_code_points(label, kMaxLabel - 1) + "\u2026";
    out.now_line = label;
    out.tooltip = label;
    return out;
}

}  // namespace zunavo
