/*
 * Installed on a widget and on each widget below it, the filter sees drag events before they do
 * and consumes those of a drag carrying local files. A drag is taken up or left alone at its enter
 * event, and `active_` carries that choice to the moves, the leave and the drop. Everything else
 * goes on to the base class and so to the widget.
 */
#include "shell/file_drop_filter.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "core/json.h"

namespace zunavo::shell {

namespace {

Json local_paths(const QMimeData* mime) {
    Json paths = Json::array();
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        // URLs that aren't local files are skipped: a drag of one web link and two files gives two
        // paths, one of links alone an empty list.
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

QString paths_payload(const Json& paths) {
    return QString::fromStdString(dump_json(Json{{"paths", paths}}));
}

}  // namespace

// The target becomes the filter's QObject parent and so deletes it.
FileDropFilter::FileDropFilter(QWidget* target, Send send, Dropped dropped)
    : QObject(target), send_(std::move(send)), dropped_(std::move(dropped)) {
    watch(target);
}

// Installing the same filter twice on an object is harmless: Qt moves it to the front instead of
// calling it twice.
void FileDropFilter::watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) watch(child);
    }
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded: {
            // The web view creates the widget that receives drops after it is shown.
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child && child->isWidgetType()) watch(child);
            // Not consumed: the watched object still handles its own child event.
            break;
        }
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            const Json paths = local_paths(e->mimeData());
            // With `active_` still false, the later events of this drag pass through too.
            if (paths.empty()) break;
            e->acceptProposedAction();
            if (!active_) {
                active_ = true;
                send_(QStringLiteral("drag-enter"), paths_payload(paths));
            }
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (!active_) break;
            e->acceptProposedAction();
            send_(QStringLiteral("drag-over"), QStringLiteral("null"));
            return true;
        }
        case QEvent::DragLeave:
            if (!active_) break;
            active_ = false;
            send_(QStringLiteral("drag-leave"), QStringLiteral("null"));
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (!active_) break;
            // Qt sends a drop instead of a leave, so the flag must be cleared here too, or the
            // next drag's enter would go unreported.
            active_ = false;
            e->acceptProposedAction();
            const Json paths = local_paths(e->mimeData());
            std::vector<std::filesystem::path> given;
            for (const auto& p : paths) given.emplace_back(p.get<std::string>());
            dropped_(given);
            send_(QStringLiteral("drag-drop"), paths_payload(paths));
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zunavo::shell
