#pragma once

#include <QPointer>
#include <QString>
#include <QWebEngineProfile>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/kept_page_state.h"
#include "core/events.h"
#include "core/shell_services.h"
#include "shell/answer_store.h"
#include "shell/asset_scope.h"
#include "shell/file_dialogs.h"
#include "shell/given_paths.h"
#include "shell/heap_trimmer.h"
#include "shell/page_assets.h"
#include "shell/page_window.h"
#include "shell/sent_answers.h"
#include "shell/tray.h"

namespace zunavo::shell {

class Bridge;

// The desktop side of the program: the web profile, the two windows, the tray and the
// local-file scope. It is what the core sees as its shell and its event sink; both may be
// called from any thread and hand window work to the GUI thread.
class Desktop final : public ShellServices, public EventSink {
  public:
    Desktop() = default;
    ~Desktop() override;

    // Creates the persistent web profile under the data folder and shows the main window. The
    // pages may reach the radio relay on `relay_port` (none: no relay).
    void open_main_window(const PageAssets& assets, const DataPaths& paths,
                          std::optional<uint16_t> relay_port);
    // The main window, once open_main_window has made it.
    PageWindow* main_window() const { return main_.get(); }
    // Commands from the pages go to this core from now on; those that came while the core was
    // opening go to it now, in the order they came. GUI thread.
    void attach(App& app);
    // Hides the windows and the tray icon at once, before the exit's work, then lets the main
    // page write where the song stands (bounded). GUI thread, after the event loop has ended.
    void hide_for_exit();
    // The page's saved state (from the main window's page) into the data folder.
    void keep_page_state(const QString& from, std::string_view name, std::string text);
    // Writes the page's saved state that still waits, now (an exit without the event loop).
    void flush_page_state();
    // Closes the windows and the profile, letting the web engine write the page's storage out;
    // takes a few hundred milliseconds. GUI thread, after the event loop has ended.
    void shutdown();

    // ShellServices
    Status grant_folder(const std::filesystem::path& folder, GrantedFiles files) override;
    Status build_tray() override;
    void show_main() override;
    Status toggle_mini_window() override;
    void set_tray_texts(const std::string& now_line, const std::string& toggle_text,
                        const std::string& tooltip) override;
    Status set_clipboard_files(const std::vector<std::filesystem::path>& files) override;

    // EventSink
    void emit_all(const std::string& name, const Json& payload) override;
    void emit_to(const std::string& label, const std::string& name, const Json& payload) override;

    // From a window's bridge (GUI thread): a command call, answered through that bridge. With
    // `held_tag`, the tag of an answer in pieces the page holds for the same call: the same
    // text again is answered as the same, a text whose list differs in a short stretch as that
    // stretch.
    // A `background` call is a view refreshed after a library change: it yields the library to
    // calls the user waits on.
    void dispatch(Bridge* from, int id, const std::string& command, const std::string& args_json,
                  std::string held_tag = {}, bool background = false);
    // An event to every window (no label) or to one window, on the GUI thread.
    void send_event(const std::optional<QString>& label, const QString& name,
                    const QString& payload_json);

    const AssetScope& scope() const { return scope_; }
    // Where a dialog the page asks for opens (`dialog_start`), with the music folders of this
    // run and the desktop's standard folders.
    DialogStart dialog_start(DialogKind kind, const DialogOptions& opts) const;
    // A dialog's answer, before the page hears it: its paths become paths the user gave for
    // what the dialog was for, and each file chosen to open (a cover from outside the music
    // folders, shown at once) the page may read, alone of its folder.
    void take_dialog_answer(const DialogAnswer& answer);
    // Files and folders dropped on a window, before the page hears of them.
    void take_dropped_paths(const std::vector<std::filesystem::path>& paths) {
        given_.add_dropped(paths);
    }

  private:
    void keep_page_state_beside(QWebEngineProfile& profile, const std::filesystem::path& data_dir);
    void show_main_now();
    Status toggle_mini_now();
    bool on_main_close_request();
    void post_event(std::optional<std::string> label, const std::string& name, const Json& payload);

    App* app_ = nullptr;
    // The pages' calls made before attach (the window draws and its page loads while the core
    // opens the library), run by attach.
    std::vector<std::function<void()>> held_calls_;
    AssetScope scope_;
    GivenPaths given_;
    // Shared with the command tasks that park answers in it and the page scheme that serves them.
    std::shared_ptr<AnswerStore> answers_ = std::make_shared<AnswerStore>();
    std::shared_ptr<SentAnswers> sent_ = std::make_shared<SentAnswers>();
    // Told of every answer and core event; shared with replies that may outlive the desktop. A
    // second of quiet: the commands of one page switch come within milliseconds of each other.
    std::shared_ptr<HeapTrimmer> trimmer_ =
        std::make_shared<HeapTrimmer>(std::chrono::milliseconds(1000));
    // The copy of the page's saved state in the data folder; written while the profile lives.
    std::unique_ptr<PageStateKeeper> kept_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<PageWindow> main_;
    QPointer<PageWindow> mini_;
    std::unique_ptr<Tray> tray_;
    bool quitting_ = false;
    bool hidden_for_exit_ = false;  // nothing shows a window again
};

}  // namespace zunavo::shell
