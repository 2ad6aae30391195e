#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "shell/file_dialogs.h"

namespace zunavo::shell {

class Desktop;

// The object a window's page sees as `bridge` on its QWebChannel. JSON travels as text both
// ways; every invoke is answered exactly once: by `reply` with the JSON text, or, for a large
// answer, by `replyAt` with the page-scheme URL where the text waits to be read once, or by
// `replyInPieces` when the large answer is a long list: with the head (the answer with the list
// holding only its first records, to show at once) and the plan that gives the URL of each
// later run of records, read once and parsed one short task at a time (core/json_pieces.h).
class Bridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString windowLabel READ windowLabel CONSTANT)
    Q_PROPERTY(QString platform READ platform CONSTANT)
    Q_PROPERTY(QString assetOrigin READ assetOrigin CONSTANT)

  public:
    Bridge(QString label, Desktop& desktop, QWidget* window);

    QString windowLabel() const { return label_; }
    QString platform() const { return QStringLiteral("linux"); }
    QString assetOrigin() const;

    // Calls a core command; the answer comes as `reply(id, ok, json)`, `replyAt(id, ok, url)`
    // or `replyInPieces(id, plan, head)`.
    Q_INVOKABLE void invoke(int id, const QString& command, const QString& argsJson);
    // As invoke, for a call whose last answer in pieces the page still holds under `tag` (its
    // plan's "tag"): an answer with the same text comes as `replySame(id)` instead of again, one
    // whose list differs in a short stretch as `replyChanged`.
    Q_INVOKABLE void invokeUnlessSame(int id, const QString& command, const QString& argsJson,
                                      const QString& tag);
    // As invokeUnlessSame (`tag` empty when the page holds nothing), for a view refreshed after
    // a library change: the call waits for the library behind calls the user waits on.
    Q_INVOKABLE void invokeInBackground(int id, const QString& command, const QString& argsJson,
                                        const QString& tag);
    // A page-to-page event for every window, the sender's included.
    Q_INVOKABLE void emit(const QString& name, const QString& payloadJson);
    // A page-to-page event for the window with this label.
    Q_INVOKABLE void emitTo(const QString& label, const QString& name, const QString& payloadJson);
    // Moves this window with the pointer (the page's drag regions).
    Q_INVOKABLE void startDrag();
    // Keeps the page's saved state under `name` (one of the kept names, app/kept_page_state.h)
    // in the data folder too, where a crash cannot lose it. Only the main window's page keeps it.
    Q_INVOKABLE void keepState(const QString& name, const QString& text);
    // The page has sent what it had to save when told that the program leaves.
    Q_INVOKABLE void left();
    // Native file dialogs; answered by `dialogResult(id, json)`.
    Q_INVOKABLE void openDialog(int id, const QString& optionsJson);
    Q_INVOKABLE void saveDialog(int id, const QString& optionsJson);

    // QObject::event stays reachable beside the signal of the same name.
    using QObject::event;

  Q_SIGNALS:
    void reply(int id, bool ok, const QString& json);
    void replyAt(int id, bool ok, const QString& url);
    // A successful answer: `plan` is {"path":[...],"count":N,"runs":[url...],"tag":"..."},
    // `head` JSON text.
    void replyInPieces(int id, const QString& plan, const QString& head);
    // The answer's text is the one the page holds under the tag it gave.
    void replySame(int id);
    // A successful answer whose list differs from that of the answer the page holds under the
    // tag it gave in one stretch: `change` is {"path":[...],"count":N,"front":F,"back":B,
    // "tag":"..."}: the new list is the held one's first F and last B records around the records
    // of `records` (a JSON array text); the rest of the answer is `head`'s.
    void replyChanged(int id, const QString& change, const QString& head, const QString& records);
    void event(const QString& name, const QString& payloadJson);
    void dialogResult(int id, const QString& json);
    // The page called left().
    void savedForExit();

  private:
    void showDialog(DialogKind kind, int id, const QString& optionsJson);

    QString label_;
    Desktop& desktop_;
    QPointer<QWidget> window_;
};

}  // namespace zunavo::shell
