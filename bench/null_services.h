#pragma once

#include <filesystem>
#include <string>

#include "core/events.h"
#include "core/shell_services.h"

namespace zunavo::bench {

// An event sink and a desktop shell that do nothing: the benchmarks run the core alone.
class NullSink : public EventSink {
  public:
    void emit_all(const std::string&, const Json&) override {}
    void emit_to(const std::string&, const std::string&, const Json&) override {}
};

class NullShell : public ShellServices {
  public:
    Status grant_folder(const std::filesystem::path&, GrantedFiles) override { return {}; }
    Status build_tray() override { return {}; }
    void show_main() override {}
    Status toggle_mini_window() override { return {}; }
    void set_tray_texts(const std::string&, const std::string&, const std::string&) override {}
    Status set_clipboard_files(const std::vector<std::filesystem::path>&) override { return {}; }
};

}  // namespace zunavo::bench
