#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "core/shell_services.h"
#include "support/wait.h"

namespace zunavo::testing {

// Records what the core asks of the shell; the tray can be made to fail.
class FakeShell : public ShellServices {
  public:
    Status grant_folder(const std::filesystem::path& folder, GrantedFiles files) override {
        std::lock_guard lock(mutex);
        granted.push_back(folder);
        granted_files[folder] = files;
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
    Status set_clipboard_files(const std::vector<std::filesystem::path>& files) override {
        std::lock_guard lock(mutex);
        if (clipboard_error) return AppError::shell(*clipboard_error);
        clipboard = files;
        return {};
    }

    std::mutex mutex;
    std::vector<std::filesystem::path> granted;
    // Which files of each granted folder the page may load, as last granted.
    std::map<std::filesystem::path, GrantedFiles> granted_files;
    std::optional<std::string> tray_error;
    bool tray_built = false;
    int show_main_calls = 0;
    std::vector<std::string> tray_texts;
    std::vector<std::filesystem::path> clipboard;
    std::optional<std::string> clipboard_error;
};

// Records every event with the label it went to ("*" for every window), and lets a test wait
// for the events it expects.
class RecordingSink : public EventSink {
  public:
    struct Event {
        std::string label, name;
        Json payload;
    };
    void emit_all(const std::string& name, const Json& payload) override {
        record({"*", name, payload});
    }
    void emit_to(const std::string& label, const std::string& name, const Json& payload) override {
        record({label, name, payload});
    }
    std::vector<Event> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    void clear() {
        std::lock_guard lock(mutex);
        events.clear();
    }
    size_t count(const std::string& name) {
        std::lock_guard lock(mutex);
        return count_locked(name);
    }
    // Until `name` has been sent `n` times; false when the bound passed first.
    bool wait_for(const std::string& name, size_t n = 1,
                  std::chrono::milliseconds bound = kHangBound) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [&] { return count_locked(name) >= n; });
    }

    // Called on the sending thread after each event is recorded: a test pauses a background
    // job there. Set it before the job starts.
    std::function<void(const Event&)> on_event;

    std::mutex mutex;
    std::vector<Event> events;

  private:
    void record(Event e) {
        {
            std::lock_guard lock(mutex);
            events.push_back(e);
        }
        changed.notify_all();
        if (on_event) on_event(e);
    }
    size_t count_locked(const std::string& name) const {
        size_t n = 0;
        for (const auto& e : events) n += e.name == name;
        return n;
    }
    std::condition_variable changed;
};

}  // namespace zunavo::testing
