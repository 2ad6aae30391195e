/*
 * Passes the page's calls on to the Desktop and brings answers back as signals. The three invoke
 * calls end in one dispatch and differ only in the held tag and the background flag; page events
 * go to send_event, and both dialog calls meet in showDialog. Each answer carries the id the page
 * chose, which is how the page matches it to its call.
 */
#include "shell/bridge.h"

#include <QWindow>

#include "core/json.h"
#include "shell/desktop.h"
#include "shell/file_dialogs.h"
#include "shell/url_schemes.h"

namespace zunavo::shell {

namespace {

// Page-to-page payloads are passed on as sent, once they are known to be JSON.
bool is_json_text(const QString& text) {
    return Json::accept(text.toStdString());
}

}  // namespace

// The window is the QObject parent and deletes the bridge with itself; the Desktop is held by
// reference and must outlive both.
Bridge::Bridge(QString label, Desktop& desktop, QWidget* window)
    : QObject(window), label_(std::move(label)), desktop_(desktop), window_(window) {}

QString Bridge::assetOrigin() const {
    return QString::fromLatin1(kAssetOrigin);
}

void Bridge::invoke(int id, const QString& command, const QString& argsJson) {
    desktop_.dispatch(this, id, command.toStdString(), argsJson.toStdString());
}

void Bridge::invokeUnlessSame(int id, const QString& command, const QString& argsJson,
                              const QString& tag) {
    desktop_.dispatch(this, id, command.toStdString(), argsJson.toStdString(), tag.toStdString());
}

void Bridge::invokeInBackground(int id, const QString& command, const QString& argsJson,
                                const QString& tag) {
    // With an empty tag no held answer is looked up, so the reply comes in full.
    desktop_.dispatch(this, id, command.toStdString(), argsJson.toStdString(), tag.toStdString(),
                      true);
}

void Bridge::emit(const QString& name, const QString& payloadJson) {
    // Text that is not JSON is dropped without word to the page.
    if (!is_json_text(payloadJson)) return;
    // No label means every open window.
    desktop_.send_event(std::nullopt, name, payloadJson);
}

void Bridge::emitTo(const QString& label, const QString& name, const QString& payloadJson) {
    if (!is_json_text(payloadJson)) return;
    desktop_.send_event(label, name, payloadJson);
}

void Bridge::keepState(const QString& name, const QString& text) {
    // The label goes along because the Desktop keeps state from the main window only.
    desktop_.keep_page_state(label_, name.toStdString(), text.toStdString());
}

void Bridge::left() {
    Q_EMIT savedForExit();
}

void Bridge::startDrag() {
    if (!window_) return;
    // A widget has no window handle until its native window exists; the drag is then ignored.
    if (QWindow* handle = window_->windowHandle()) handle->startSystemMove();
}

void Bridge::openDialog(int id, const QString& optionsJson) {
    showDialog(DialogKind::Open, id, optionsJson);
}

void Bridge::saveDialog(int id, const QString& optionsJson) {
    showDialog(DialogKind::Save, id, optionsJson);
}

void Bridge::showDialog(DialogKind kind, int id, const QString& optionsJson) {
    // The answer can come after the window and its bridge are gone, and this pointer then reads
    // null.
    QPointer<Bridge> self(this);
    Desktop& desktop = desktop_;
    const DialogOptions opts = parse_dialog_options(optionsJson.toStdString());
    show_file_dialog(window_, kind, opts, desktop.dialog_start(kind, opts),
                     [&desktop, self, id](const DialogAnswer& answer) {
                         // An answer no page hears gives nothing.
                         if (!self) return;
                         // Taken before the page hears the answer: its next call may use it.
                         desktop.take_dialog_answer(answer);
                         Q_EMIT self->dialogResult(id, QString::fromStdString(answer.json));
                     });
}

}  // namespace zunavo::shell
