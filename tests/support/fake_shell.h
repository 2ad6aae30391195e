#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "core/shell_services.h"

namespace zunavo::testing {

// Records what the core asks of the shell; the tray can be made to fail.
class FakeShell : public ShellServices {
  public:
    Status grant_folder(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex);
        granted.push_back(folder);
        return {};
    }
    Status build_tray() override {
        if (tray_error) return AppError::shell(*tray_error);
        tray_built = true;
        return {};
    }
    void show_main() override { ++show_main_calls; }
    Status toggle_mini_window() override { return {}; }
    void set_tray_texts(const std::string& now, const std::string& toggle,
                        const std::string& tooltip) override {
        std::lock_guard lock(mutex);
        tray_texts = {now, toggle, tooltip};
    }

    std::mutex mutex;
    std::vector<std::filesystem::path> granted;
    std::optional<std::string> tray_error;
    bool tray_built = false;
    int show_main_calls = 0;
    std::vector<std::string> tray_texts;
};

// Records every event with the label it went to ("*" for every window).
class RecordingSink : public EventSink {
  public:
    struct Event {
        std::string label, name;
        Json payload;
    };
    void emit_all(const std::string& name, const Json& payload) override {
        std::lock_guard lock(mutex);
        events.push_back({"*", name, payload});
    }
    void emit_to(const std::string& label, const std::string& name, const Json& payload) override {
        std::lock_guard lock(mutex);
        events.push_back({label, name, payload});
    }
    std::vector<Event> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::vector<Event> events;
};

}  // namespace zunavo::testing
