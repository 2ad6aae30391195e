#pragma once

#include <optional>
#include <string>

namespace zunavo {

// The tray's now-playing texts for a title, an artist and the playing state.
struct TrayTexts {
    std::string now_line;     // the menu's first line
    std::string toggle_text;  // "Play" or "Pause"
    std::string tooltip;      // "Zunavo" when nothing is playing, else the line
};

TrayTexts now_playing_texts(const std::optional<std::string>& title,
                            const std::optional<std::string>& artist, bool playing);

}  // namespace zunavo
