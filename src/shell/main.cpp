// The desktop program: the page in Qt WebEngine windows, the tray, and the core behind them.
#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "core/log.h"
#include "platform/data_dirs.h"
#include "shell/desktop.h"
#include "shell/engine_flags.h"
#include "shell/font_stacks.h"
#include "shell/page_assets.h"
#include "shell/quit_signals.h"
#include "shell/scene_graph.h"
#include "shell/single_instance.h"
#include "shell/starting_note.h"
#include "shell/startup_failure.h"
#include "shell/url_schemes.h"

namespace {

// Ends the process at once, without running destructors.
[[noreturn]] void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// What another launch brings forward: the main window, or, while a start-up that cannot go on
// shows why, that message box (the main window, hidden then, stays hidden).
class Foreground {
  public:
    explicit Foreground(zunavo::shell::Desktop& desktop) : desktop_(desktop) {}
    void show_failure(QMessageBox& box) { failure_ = &box; }
    void bring_forward() {
        if (failure_) {
            failure_->showNormal();
            failure_->raise();
            failure_->activateWindow();
            return;
        }
        desktop_.show_main();
    }

  private:
    zunavo::shell::Desktop& desktop_;
    QPointer<QMessageBox> failure_;
};

// A start-up that cannot go on: the message on standard error, then, since a program started
// from the desktop has no terminal to show it, the error in a message box with what the user
// can do next and where the library is kept when that is known; the process ends once the box
// is dismissed. `folders` are those the program writes in, the first that cannot be written
// being the one named when that is the cause.
[[noreturn]] void fatal(Foreground* foreground, const std::string& message,
                        const zunavo::AppError& error,
                        const std::optional<std::filesystem::path>& library = std::nullopt,
                        const std::vector<std::filesystem::path>& folders = {}) {
    std::cerr << message << std::endl;
    std::filesystem::path unwritable = library ? library->parent_path() : std::filesystem::path();
    if (auto found = zunavo::shell::first_unwritable_folder(folders)) unwritable = *found;
    const std::string text = zunavo::shell::startup_failure_text(error, unwritable, library);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Zunavo"), QString::fromStdString(text),
                    QMessageBox::Close);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (foreground) foreground->show_failure(box);
    box.exec();
    end_process(101);
}

// Qt ends the process with exit(1) when its connection to the display breaks, right after it
// says so in a warning. That warning is the last moment the GUI thread runs with everything
// alive: the page's saved state that still waits is written to the data folder and the core
// ends there as at any other exit (folding the library's log), and the process ends at once,
// as it does after the event loop, without the static destructors that exit() would run under
// the web engine's threads. (The page itself cannot be asked any more: that needs the loop.)
zunavo::App* g_core_at_display_loss = nullptr;
zunavo::shell::Desktop* g_desktop_at_display_loss = nullptr;
QtMessageHandler g_qt_messages = nullptr;
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_qt_messages)
        g_qt_messages(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke")))
        return;
    if (zunavo::App* core = std::exchange(g_core_at_display_loss, nullptr)) {
        if (g_desktop_at_display_loss) g_desktop_at_display_loss->flush_page_state();
        core->stop();
        end_process(1);
    }
}

QIcon window_icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1.png").arg(size), QSize(size, size));
    return icon;
}

// Runs the event loop until `opening` ends, and answers its code. After a moment without its end,
// a line over the bottom of the window says that the library is being opened (after an exit
// that was not clean, the library's log is read back first, and another library's log has the
// whole library checked).
int wait_for_core(QEventLoop& opening, QWidget* window) {
    std::unique_ptr<QLabel> note;
    QTimer slow;
    slow.setSingleShot(true);
    QObject::connect(&slow, &QTimer::timeout, [&note, window] {
        if (window == nullptr) return;
        note = std::make_unique<QLabel>(QStringLiteral("Opening the library\u2026"), window);
        note->setAlignment(Qt::AlignCenter);
        note->setStyleSheet(QStringLiteral(
            "background: rgba(0, 0, 0, 160); color: #e6e6e6; padding: 10px; font-size: 14px;"));
        note->setGeometry(0, window->height() - 44, window->width(), 44);
        note->show();
    });
    slow.start(std::chrono::milliseconds(600));
    return opening.exec();
}

// App::open and the first view's data on the opener thread; an exception becomes the error the
// start-up reports.
zunavo::Status open_core(zunavo::App& core, const zunavo::DataPaths& paths) {
    try {
        ZN_TRY_STATUS(core.open(paths));
        if (auto ready = core.prepare_first_view(); !ready)
            zunavo::log::warning("startup", ready.error().text());
        return {};
    } catch (const std::exception& e) {
        return zunavo::AppError::msg(e.what());
    } catch (...) {
        return zunavo::AppError::msg("unknown exception");
    }
}

// Whether the command line asks for the usage: nothing else is read from it.
bool asks_for_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
    return false;
}

constexpr const char* kUsage = R"(usage: zunavo [--help]

Starts the Zunavo music player, or brings the window of the one already running forward. It
takes no options besides --help, which prints this and exits. zunavo-cli runs one command on
the library without a window (zunavo-cli --help).
)";

}  // namespace

int main(int argc, char** argv) {
    using namespace zunavo;

    // Before anything starts: asking for the usage needs no display.
    if (asks_for_help(argc, argv)) {
        std::cout << kUsage << std::flush;
        return 0;
    }

    // As root, the web engine would end the process at its start in its own words only: say
    // here why the program cannot start and what to do, before anything is opened.
    const char* engine_flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (auto refusal =
            shell::root_start_refusal(::geteuid() == 0, std::getenv("QTWEBENGINE_DISABLE_SANDBOX"),
                                      engine_flags ? engine_flags : "")) {
        std::cerr << *refusal << std::flush;
        return 101;
    }
    // Without a display Qt would abort in its own words: say here what the program needs.
    if (auto refusal =
            shell::no_display_refusal(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                      std::getenv("QT_QPA_PLATFORM"))) {
        std::cerr << *refusal << std::flush;
        return 101;
    }

    // The installed fonts are listed while Qt and the web engine start; the style sheet's font
    // lists are cut to them before the page loads (shell/font_stacks.h).
    std::future<shell::InstalledFonts> listing =
        std::async(std::launch::async, &shell::InstalledFonts::list);

    // Before QApplication, or the page loses its secure context.
    shell::register_url_schemes();
    // Before QApplication too: the web engine reads its command line as it starts.
    shell::set_engine_flags();

    // The program takes no options: Qt and the web engine see the program name only.
    int qt_argc = 1;
    char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("zunavo"), nullptr};
    auto qapp = std::make_unique<QApplication>(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Zunavo"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    // Ties the windows to the installed com.orvik.zunavo.desktop: the Wayland app id. On X11 the
    // window class is the application name, "Zunavo", which the entry names as StartupWMClass.
    QApplication::setDesktopFileName(QString::fromLatin1(platform::kAppIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(window_icon());
    // Before the first window: without a GPU the windows draw their scene in software.
    shell::choose_scene_graph();

    shell::Desktop desktop;
    Foreground foreground(desktop);
    shell::SingleInstance::Options instance;
    // A launch while another Zunavo is closing waits for it: a note says so on the screen.
    std::unique_ptr<QWidget> starting_note;
    instance.on_waiting = [&starting_note] {
        log::info("startup", "waiting for the running Zunavo to quit");
        starting_note = shell::show_starting_note();
    };
    auto guard = shell::SingleInstance::acquire([&foreground] { foreground.bring_forward(); },
                                                std::move(instance));
    if (!guard)
        fatal(nullptr, "error while building Zunavo: " + guard.error().text(), guard.error());
    // Another instance runs and has been asked to come forward.
    if (!*guard) end_process(0);

    const std::string setup_failed = "Failed to setup app: error encountered during setup hook: ";
    auto paths = resolve_data_paths();
    if (!paths) fatal(&foreground, setup_failed + paths.error().text(), paths.error());
    // Warnings of the core also go to a log in the data folder, where a user can find them
    // when the program was started from the desktop menu.
    std::error_code dir_error;
    std::filesystem::create_directories(paths->data_dir, dir_error);
    if (auto opened = log::open_file(paths->data_dir / "zunavo.log"); !opened)
        log::warning("log", opened.error().text());

    // The core opens the library on a thread of its own while the GUI thread starts the web
    // engine and shows the window: the page's files are served and its first paint made on
    // the GUI thread, and no command can come before the event loop runs.
    App core(desktop, desktop);
    // The relay listens before the page loads: the page may reach its one loopback port and no
    // other. A socket and a thread, started before the opener, whose open() takes the relay.
    std::optional<uint16_t> relay_port;
    if (auto started = core.start_radio_relay()) {
        relay_port = *started;
    } else {
        log::warning("radio", started.error().text());
    }
    std::optional<Status> opened;
    // Ends the wait below with 1 once the core is open (a quit asked meanwhile ends it with 0).
    QEventLoop opening;
    std::jthread opener([&core, &opened, &paths, &opening] {
        opened = open_core(core, *paths);
        QMetaObject::invokeMethod(
            &opening, [&opening] { opening.exit(1); }, Qt::QueuedConnection);
    });

    auto assets = shell::PageAssets::load(shell::embedded_page_files());
    const shell::InstalledFonts fonts = listing.get();
    if (assets && !fonts.empty())
        assets->edit_style_sheets([&fonts](std::string_view css) {
            return shell::fit_font_stacks(
                css, [&fonts](std::string_view family) { return fonts.has(family); });
        });
    shell::quit_on_termination_signals();
    if (assets) desktop.open_main_window(*assets, *paths, relay_port);
    starting_note.reset();
    // The window draws and its page loads while the core opens the library; the page's calls
    // wait for the core (Desktop::attach). A start that takes long says what it does.
    const bool quit_while_opening = wait_for_core(opening, desktop.main_window()) != 1;
    opener.join();
    if (!assets || !*opened) {
        // The window the page was loading in goes before the reason is shown.
        if (auto* main = desktop.main_window()) main->hide();
        if (!assets)
            fatal(&foreground, "error while building Zunavo: " + assets.error().text(),
                  assets.error());
        fatal(&foreground, setup_failed + opened->error().text(), opened->error(),
              library_file(*paths),
              {paths->data_dir, paths->local_dir / "artwork", paths->cache_dir / "playback"});
    }
    desktop.attach(core);
    // The background work (the start-up scan, the watcher's set-up, the catalogue's warm-up)
    // begins once the page has started asking, so that its first view's data is asked for
    // before the scan begins.
    desktop.main_window()->when_page_started([&core] {
        if (auto st = core.start_background(); !st) log::error("startup", st.error().text());
    });

    g_core_at_display_loss = &core;
    g_desktop_at_display_loss = &desktop;
    g_qt_messages = qInstallMessageHandler(on_qt_message);
    const int code = quit_while_opening ? 0 : QApplication::exec();
    // Before any work of the exit, other launches are no longer answered and the windows and the
    // tray icon go. The single-instance lock is held until the exit's work is done: a launch
    // meanwhile waits for it, and then starts from what this program saved.
    std::unique_ptr<QLockFile> instance_lock = (*guard)->release_for_exit();
    guard->reset();
    desktop.hide_for_exit();
    // The scan, the loudness run and the watcher stop and are joined; their last events are
    // dropped with the event loop. Command tasks in flight are not waited for: one may be
    // waiting for the GUI thread, which no longer answers.
    g_core_at_display_loss = nullptr;
    g_desktop_at_display_loss = nullptr;
    core.stop();
    // Pages, then the profile, then the web engine itself (with the application object): only
    // this order writes the page's local storage out before the process ends.
    desktop.shutdown();
    qapp.reset();
    instance_lock.reset();
    end_process(code);
}
