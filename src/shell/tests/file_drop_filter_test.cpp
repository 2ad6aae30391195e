/*
 * Sends hand-made Qt drag events to a small widget and checks what FileDropFilter makes of them:
 * named events with a JSON payload for the page, and a list of paths for the drop callback. The
 * helpers deliver through sendEvent, which returns only once the event is handled, so a test can
 * read the records straight after its calls without running an event loop. A drag the filter takes
 * shows in `sent` and `dropped`, one it leaves alone shows in `reached`. The application object
 * must exist before the first widget, hence qt_app() at the start of each test.
 */
#include "shell/file_drop_filter.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <utility>
#include <vector>

#include "shell/tests/qt_app.h"

namespace zunavo::shell {
namespace {

using Sent = std::vector<std::pair<std::string, std::string>>;

// A widget with the filter, recording what the page would hear, and counting the drag events
// that reach the widget itself (the ones the filter leaves alone).
class DropTarget : public QWidget {
  public:
    DropTarget() {
        // Qt hands drag events only to widgets that take drops, as the web view does.
        setAcceptDrops(true);
        // Both callbacks write into this object through `this`, so they may run only while the
        // widget lives.
        new FileDropFilter(
            this,
            [this](const QString& name, const QString& payload) {
                sent.emplace_back(name.toStdString(), payload.toStdString());
            },
            [this](const std::vector<std::filesystem::path>& paths) {
                // Handed over before the page hears of the drop.
                dropped.push_back({paths, sent.size()});
            });
    }
    struct Dropped {
        std::vector<std::filesystem::path> paths;
        // Length of `sent` when the paths arrived, which pins the order of the two callbacks: 2
        // after an enter and a move means "drag-drop" had not been sent yet.
        size_t events_before;
        bool operator==(const Dropped&) const = default;
    };
    Sent sent;
    std::vector<Dropped> dropped;
    int reached = 0;

  protected:
    // Qt runs event filters before event(), so a drag event the filter consumes never gets here
    // and `reached` stays as it was.
    bool event(QEvent* e) override {
        switch (e->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                // Takes whatever comes, as the web view does.
                static_cast<QDropEvent*>(e)->acceptProposedAction();
                ++reached;
                return true;
            // A leave event is not a QDropEvent and has no action to accept, so it must stay out
            // of the cast above.
            case QEvent::DragLeave:
                ++reached;
                return true;
            default:
                return QWidget::event(e);
        }
    }
};

// The caller owns the data and must keep it alive while events are sent, as they carry only a raw
// pointer to it.
std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(list);
    return mime;
}

void enter(QObject* to, const QMimeData* mime) {
    QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
}
void move(QObject* to, const QMimeData* mime) {
    QDragMoveEvent e(QPoint(6, 6), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
}
void leave(QObject* to) {
    QDragLeaveEvent e;
    QCoreApplication::sendEvent(to, &e);
}
void drop(QObject* to, const QMimeData* mime) {
    QDropEvent e(QPointF(6, 6), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
}

TEST(FileDropFilter, FilesFromTheFileManagerBecomeThePagesEvents) {
    testing::qt_app();
    DropTarget target;
    // The web address sits between two local files to show that it alone is left out and the
    // others keep their order.
    auto mime = urls({QUrl::fromLocalFile(QStringLiteral("/music/a b.mp3")),
                      QUrl(QStringLiteral("https://example.com/x.mp3")),
                      QUrl::fromLocalFile(QStringLiteral("/music/\u00e9t\u00e9"))});
    enter(&target, mime.get());
    move(&target, mime.get());
    // Files dragged over the window are not given until they are dropped.
    EXPECT_TRUE(target.dropped.empty());
    drop(&target, mime.get());
    EXPECT_EQ(target.sent, (Sent{{"drag-enter", R"({"paths":["/music/a b.mp3","/music/été"]})"},
                                 {"drag-over", "null"},
                                 {"drag-drop", R"({"paths":["/music/a b.mp3","/music/été"]})"}}));
    EXPECT_EQ(target.dropped,
              (std::vector<DropTarget::Dropped>{{{"/music/a b.mp3", "/music/\u00e9t\u00e9"}, 2}}));
    EXPECT_EQ(target.reached, 0);
}

TEST(FileDropFilter, ALeaveEndsTheDragOnce) {
    testing::qt_app();
    DropTarget target;
    auto mime = urls({QUrl::fromLocalFile(QStringLiteral("/music/a.flac"))});
    enter(&target, mime.get());
    leave(&target);
    // No drag is under way any more, so this second leave must add nothing: `sent` stays at two
    // entries, the enter and one leave.
    leave(&target);
    EXPECT_TRUE(target.dropped.empty());
    ASSERT_EQ(target.sent.size(), 2u);
    EXPECT_EQ(target.sent[1], std::make_pair(std::string("drag-leave"), std::string("null")));
}

TEST(FileDropFilter, DragsWithoutLocalFilesAreLeftToTheWidget) {
    testing::qt_app();
    DropTarget target;
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("a song title"));
    // Carries a URL, but not one with the file scheme, so having URLs is not enough for the filter
    // to take a drag.
    auto web = urls({QUrl(QStringLiteral("zunavo://app/cassette.svg"))});
    for (const QMimeData* mime : {text.get(), web.get()}) {
        enter(&target, mime);
        move(&target, mime);
        drop(&target, mime);
    }
    EXPECT_TRUE(target.sent.empty());
    EXPECT_TRUE(target.dropped.empty());
    // Two kinds of data times three events each: all six arrive at the widget.
    EXPECT_EQ(target.reached, 6);
}

TEST(FileDropFilter, WatchesChildrenAddedLaterAndReportsOneEnterForTheirDrag) {
    testing::qt_app();
    DropTarget target;
    auto* child = new QWidget(&target);  // like the web view's late render widget
    child->setAcceptDrops(true);
    auto mime = urls({QUrl::fromLocalFile(QStringLiteral("/music/a.flac"))});
    enter(child, mime.get());
    // The drag already entered through the child, so the same drag reaching the parent must not
    // give the page a second "drag-enter".
    enter(&target, mime.get());
    drop(child, mime.get());
    ASSERT_EQ(target.sent.size(), 2u);
    EXPECT_EQ(target.sent[0].first, "drag-enter");
    EXPECT_EQ(target.sent[1].first, "drag-drop");
}

}  // namespace
}  // namespace zunavo::shell
