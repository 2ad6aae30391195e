#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zunavo {

// Every event the core sends through an EventSink, by name. The shell adds events of its own
// that only its windows receive ("player-command" from the tray, the drag-and-drop events).
inline constexpr std::array<std::string_view, 11> kCoreEventNames{
    "scan-progress",     "scan-finished",     "scan-error",      "library-changed",
    "loudness-progress", "loudness-finished", "export-progress", "export-finished",
    "export-error",      "radio-title",       "radio-flow",
};

// Where the core's events go. Thread-safe: jobs emit from their own threads.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // To every open window of the page.
    virtual void emit_all(const std::string& name, const Json& payload) = 0;
    // To the window with this label only.
    virtual void emit_to(const std::string& label, const std::string& name,
                         const Json& payload) = 0;
};

}  // namespace zunavo
