#include "shell/desktop.h"

#include <QApplication>
#include <QDir>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>

#include <fmt/format.h>

#include "core/args.h"
#include "core/commands.h"
#include "core/json.h"
#include "core/json_pieces.h"
#include "core/siphash.h"
#include "scanner/artwork.h"
#include "shell/bridge.h"
#include "shell/clipboard.h"
#include "shell/content_policy.h"
#include "shell/gui_thread.h"
#include "shell/page_limits.h"
#include "shell/url_schemes.h"
#include "shell/x11_window.h"

namespace zunavo::shell {

namespace {

const QColor kMainBackground(0x15, 0x11, 0x0e);
const QColor kMiniBackground(0x1c, 0x17, 0x13);

// Answers from this size on are read by the page through the page scheme: the channel would
// escape the text into its own JSON message on the GUI thread and the page would parse it twice.
// Below it the channel costs less: the web view hands a scheme's reply to the page piece by
// piece, in tasks of the page's main thread, and on a busy machine a 700 KiB answer read that
// way took longer than through the channel, while a 2 MiB one gained (bench/bridge).
constexpr std::size_t kParkFrom = 1024 * 1024;

// A large answer that is a long list is cut into runs (core/json_pieces.h), each parked under
// a URL of its own: the page shows the head at once and reads and parses one run per short task
// of its main thread. Read whole, the text would hold that thread for hundreds of milliseconds,
// in the web view's reading of many megabytes as much as in one JSON.parse.
//
// An answer in pieces carries a tag of its text: a page that still holds it gives the tag with
// its next call of the same command, and the same text again (a library change that left this
// answer as it was) is answered by `replySame` instead of being read and parsed again. A text
// whose list differs from the held one's in a short stretch (a song of a big playlist retagged)
// is answered by `replyChanged` with that stretch alone: the page keeps the rest of what it
// holds instead of reading and parsing megabytes again while the user waits on other calls.
constexpr std::size_t kChangeMost = 256 * 1024;

void reply_parked(QPointer<Bridge> target, int id, const CommandAnswer& answer,
                  const JsonText& text, AnswerStore& answers, SentAnswers& sent,
                  const std::string& held_tag) {
    std::optional<JsonPieces> pieces;
    if (answer.ok) pieces = cut_json_pieces(*text);
    std::string tag;
    if (pieces) {
        tag = fmt::format("{:016x}{:016x}", siphash(std::string_view(*text), 0, 0, 1, 3),
                          static_cast<uint64_t>(text->size()));
        const JsonText held = held_tag.empty() ? nullptr : sent.find(held_tag);
        sent.remember(tag, text);
        if (tag == held_tag) {
            post_to_gui([target, id] {
                if (target) Q_EMIT target->replySame(id);
            });
            return;
        }
        const std::size_t most = std::min(kChangeMost, text->size() / 4);
        if (const auto change = held ? json_list_change(*held, *text, most) : std::nullopt) {
            post_to_gui(
                [target, id, plan = QString::fromStdString(json_change_plan(*change, tag)),
                 head = QString::fromStdString(pieces->head),
                 records = QString::fromStdString("[" + std::string(change->middle) + "]")] {
                    if (target) Q_EMIT target->replyChanged(id, plan, head, records);
                });
            return;
        }
    }
    // The parked texts view the answer's own text, which they hold: nothing is copied.
    const auto view = [&text](std::string_view part) {
        return QByteArray::fromRawData(part.data(), static_cast<qsizetype>(part.size()));
    };
    if (!pieces) {
        QString url = answer_url(answers.park(view(*text), text));
        post_to_gui([target, id, ok = answer.ok, url = std::move(url)] {
            if (target) Q_EMIT target->replyAt(id, ok, url);
        });
        return;
    }
    std::vector<std::string> runs;
    runs.reserve(pieces->later_runs());
    for (std::size_t k = 0; k < pieces->later_runs(); ++k) {
        const QString token = answers.park(view(pieces->later_run(*text, k)), text);
        runs.push_back(answer_url(token).toStdString());
    }
    post_to_gui([target, id, plan = QString::fromStdString(json_pieces_plan(*pieces, runs, tag)),
                 head = QString::fromStdString(pieces->head)] {
        if (target) Q_EMIT target->replyInPieces(id, plan, head);
    });
}

QUrl page_url(const QString& fragment) {
    QUrl url;
    url.setScheme(QString::fromLatin1(kAppScheme));
    url.setHost(QString::fromLatin1(kAppHost));
    url.setPath(QStringLiteral("/index.html"));
    if (!fragment.isEmpty()) url.setFragment(fragment);
    return url;
}

}  // namespace

// The page's saved state from the data folder, for the page to weigh against its local storage
// as its scripts start (`window.__zunavoKept`: name to text), and the keeper of later saves.
void Desktop::keep_page_state_beside(QWebEngineProfile& profile,
                                     const std::filesystem::path& data_dir) {
    const std::filesystem::path file = kept_page_state_file(data_dir);
    remove_kept_page_state_leftovers(file);
    KeptPageState kept = read_kept_page_state(file);
    Json texts = Json::object();
    for (const auto& [name, text] : kept) texts[name] = text;
    QWebEngineScript script;
    script.setName(QStringLiteral("kept-page-state"));
    // Text the program wrote itself from checked entries: JSON, which is a script expression.
    script.setSourceCode(QStringLiteral("window.__zunavoKept = Object.freeze(%1);")
                             .arg(QString::fromStdString(dump_json(texts))));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    profile.scripts()->insert(script);
    kept_ = std::make_unique<PageStateKeeper>(std::move(kept), kept_page_state_writer(file),
                                              std::chrono::seconds(1));
}

void Desktop::keep_page_state(const QString& from, std::string_view name, std::string text) {
    // The mini player's page plays nothing and saves nothing.
    if (from != QLatin1String("main") || !kept_) return;
    // A name or a text the page may not keep is dropped: local storage still has it.
    (void)kept_->keep(name, std::move(text));
}

void Desktop::flush_page_state() {
    if (kept_) kept_->flush();
}

Desktop::~Desktop() {
    shutdown();
}

void Desktop::open_main_window(const PageAssets& assets, const DataPaths& paths,
                               std::optional<uint16_t> relay_port) {
    // A named profile with a storage path: local storage survives a restart.
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("zunavo"));
    profile_->setPersistentStoragePath(
        QString::fromStdString((paths.data_dir / "webview").string()));
    profile_->setCachePath(QString::fromStdString((paths.cache_dir / "webview").string()));
    // The tray and the mini player start playback without a click in the page.
    QWebEngineSettings* settings = profile_->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // The page reads local files only through the local-file scheme's grants, never file:
    // URLs. Both flags concern documents of local schemes, which the page is not; the radio
    // relay on loopback http is an ordinary cross-origin load, allowed by its CORS header.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    limit_pages(*profile_);
    keep_page_state_beside(*profile_, paths.data_dir);
    profile_->installUrlSchemeHandler(
        kAppScheme,
        new AppSchemeHandler(assets, answers_, page_content_policy(relay_port), profile_.get()));
    profile_->installUrlSchemeHandler(
        kAssetScheme,
        new AssetSchemeHandler(scope_, scanner::thumbnail_dir(artwork_dir(paths)), profile_.get()));

    main_ = std::make_unique<PageWindow>(QStringLiteral("main"), *this, profile_.get(),
                                         page_url({}), kMainBackground);
    main_->set_close_filter([this] { return on_main_close_request(); });
    main_->setMinimumSize(960, 620);
    main_->resize(1280, 820);
    set_dark_frame(main_.get());
    main_->show();
}

void Desktop::hide_for_exit() {
    hidden_for_exit_ = true;
    if (mini_) mini_->hide();
    if (main_) main_->hide();
    tray_.reset();
    flush_display();
    // Hiding tells the page too, but in its own time, which on a busy machine can come after
    // the page is closed: ask it directly and wait for it, bounded for a page that hangs.
    if (main_) main_->announce_exit(5000);
    flush_page_state();
}

void Desktop::shutdown() {
    if (quitting_) return;
    quitting_ = true;
    if (mini_) delete mini_.data();
    main_.reset();
    tray_.reset();
    if (!profile_) return;
    // The engine closes the pages and then writes local storage out in tasks of the event
    // loop, which has stopped by now: give them their turn, bounded.
    spin_event_loop(150);
    profile_.reset();
    spin_event_loop(250);
    kept_.reset();
}

bool Desktop::on_main_close_request() {
    if (quitting_) return false;
    if (!tray_) {
        // Without a tray a hidden window could never come back: closing it quits.
        QCoreApplication::exit(0);
        return true;
    }
    main_->hide();
    return true;
}

Status Desktop::grant_folder(const std::filesystem::path& folder, GrantedFiles files) {
    scope_.grant(folder, files);
    return {};
}

Status Desktop::build_tray() {
    return status_on_gui([this]() -> Status {
        TrayActions actions;
        actions.player_command = [this](const std::string& action) {
            emit_to("main", "player-command", Json{{"action", action}});
        };
        actions.show_main = [this] { show_main_now(); };
        actions.toggle_mini = [this] { (void)toggle_mini_now(); };
        // exit(), not quit(): quit() first asks each window to close, and "main" refuses.
        actions.quit = [] { QCoreApplication::exit(0); };
        auto tray = Tray::build(std::move(actions));
        if (!tray) return std::move(tray).error();
        tray_ = std::move(*tray);
        return {};
    });
}

void Desktop::show_main() {
    call_on_gui([this] { show_main_now(); });
}

void Desktop::show_main_now() {
    if (!main_ || hidden_for_exit_) return;
    main_->show();
    main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
    main_->raise();
    main_->activateWindow();
}

Status Desktop::toggle_mini_window() {
    return status_on_gui([this] { return toggle_mini_now(); });
}

Status Desktop::toggle_mini_now() {
    if (mini_) {
        if (mini_->isVisible()) {
            mini_->close();
            return {};
        }
        mini_->show();
        mini_->activateWindow();
        return {};
    }
    if (!profile_)
        return AppError::msg("Couldn't open the mini player: the window system is closed");
    auto* mini = new PageWindow(QStringLiteral("mini"), *this, profile_.get(),
                                page_url(QStringLiteral("mini")), kMiniBackground);
    mini->setAttribute(Qt::WA_DeleteOnClose);
    mini->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    mini->setFixedSize(400, 132);
    set_on_all_workspaces(mini);
    mini_ = mini;
    mini->show();
    mini->activateWindow();
    return {};
}

void Desktop::set_tray_texts(const std::string& now_line, const std::string& toggle_text,
                             const std::string& tooltip) {
    call_on_gui([&] {
        if (tray_)
            tray_->set_texts(QString::fromStdString(now_line), QString::fromStdString(toggle_text),
                             QString::fromStdString(tooltip));
    });
}

Status Desktop::set_clipboard_files(const std::vector<std::filesystem::path>& files) {
    return status_on_gui([&files] { return set_clipboard_files_now(files); });
}

void Desktop::emit_all(const std::string& name, const Json& payload) {
    post_event(std::nullopt, name, payload);
}

void Desktop::emit_to(const std::string& label, const std::string& name, const Json& payload) {
    post_event(label, name, payload);
}

void Desktop::post_event(std::optional<std::string> label, const std::string& name,
                         const Json& payload) {
    // The text is made on the caller's thread; only the hand-over happens on the GUI thread.
    trimmer_->note_activity();
    std::optional<QString> target;
    if (label) target = QString::fromStdString(*label);
    post_to_gui(
        [this, target = std::move(target), name = QString::fromStdString(name),
         text = QString::fromStdString(dump_json(payload))] { send_event(target, name, text); });
}

void Desktop::send_event(const std::optional<QString>& label, const QString& name,
                         const QString& payload_json) {
    for (PageWindow* w : {main_.get(), mini_.data()}) {
        if (!w || (label && w->label() != *label)) continue;
        Q_EMIT w->bridge().event(name, payload_json);
    }
}

DialogStart Desktop::dialog_start(DialogKind kind, const DialogOptions& opts) const {
    return shell::dialog_start(
        kind, opts, given_, standard_places(scope_.folders(GrantedFiles::songs_and_pictures)),
        FolderLookup{[](const std::filesystem::path& path) {
                         std::error_code ec;
                         return std::filesystem::is_directory(path, ec);
                     },
                     [](const std::filesystem::path& path) -> std::optional<std::filesystem::path> {
                         std::error_code ec;
                         auto real = std::filesystem::canonical(path, ec);
                         if (ec) return std::nullopt;
                         return real;
                     }});
}

void Desktop::take_dialog_answer(const DialogAnswer& answer) {
    given_.add_answer(answer.chosen, answer.use, answer.chooses);
    if (answer.use == PathUse::read)
        for (const auto& file : answer.chosen) scope_.grant_file(file);
}

void Desktop::dispatch(Bridge* from, int id, const std::string& command,
                       const std::string& args_json, std::string held_tag, bool background) {
    QPointer<Bridge> target(from);
    // Runs on the command's worker: the answer is made text there, once; the GUI thread only
    // hands a string or a URL to the channel.
    Reply reply = [target, id, answers = answers_, sent = sent_, trimmer = trimmer_,
                   held_tag = std::move(held_tag)](CommandAnswer answer) {
        trimmer->note_activity();
        const JsonText text = answer.json_text();
        if (text->size() >= kParkFrom) {
            reply_parked(target, id, answer, text, *answers, *sent, held_tag);
            return;
        }
        post_to_gui([target, id, ok = answer.ok, text = QString::fromStdString(*text)] {
            if (target) Q_EMIT target->reply(id, ok, text);
        });
    };
    Result<Json> args = parse_args_text(command, args_json);
    // A path the page names for a command to read or write at must be one the user gave; a
    // call that fails this is answered with the refusal instead of being run.
    if (args)
        if (auto refused = given_.refusal(command, *args)) args = std::move(*refused);
    if (!app_) {
        held_calls_.push_back([this, command, args = std::move(args), reply, background] {
            if (!app_->dispatch(command, args, reply, background))
                reply({false, Json(command_not_found_text(command))});
        });
        return;
    }
    if (!app_->dispatch(command, std::move(args), reply, background))
        reply({false, Json(command_not_found_text(command))});
}

void Desktop::attach(App& app) {
    app_ = &app;
    for (auto& call : std::exchange(held_calls_, {})) call();
}

}  // namespace zunavo::shell
