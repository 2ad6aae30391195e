#include "shell/page_window.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>

#include "core/json.h"
#include "platform/open_external.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/url_schemes.h"

namespace zunavo::shell {

namespace {

// Local files among dragged data; empty when the drag carries none (for example a drag that
// starts inside the page).
Json dropped_paths(const QMimeData* mime) {
    Json paths = Json::array();
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

void open_externally(const QUrl& url) {
    (void)platform::spawn_detached({"xdg-open", url.toString(QUrl::FullyEncoded).toStdString()});
}

// The page of a would-be new window: it never shows; its first navigation, when it is a web
// or mail link, goes to the desktop's handler, and then it is gone.
class LinkCatcherPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (is_external_link(url)) open_externally(url);
        deleteLater();
        return false;
    }
};

}  // namespace

bool is_internal_url(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

bool is_external_link(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (is_internal_url(url)) return true;
    if (isMainFrame && type == NavigationTypeLinkClicked && is_external_link(url))
        open_externally(url);
    return false;
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) {
    return new LinkCatcherPage(profile(), this);
}

PageWindow::PageWindow(QString label, Desktop& desktop, QWebEngineProfile* profile, const QUrl& url,
                       QColor background)
    : label_(std::move(label)), desktop_(desktop) {
    setWindowTitle(QStringLiteral("Zunavo"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    page_ = new ShellPage(profile, view_);
    page_->setBackgroundColor(background);
    channel_ = new QWebChannel(page_);
    bridge_ = new Bridge(label_, desktop_, this);
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    page_->setWebChannel(channel_);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(view_);

    watch_for_drops(view_);
    page_->load(url);
}

PageWindow::~PageWindow() {
    // The page goes before its profile does; deleting it here keeps that order.
    delete view_;
    view_ = nullptr;
}

void PageWindow::closeEvent(QCloseEvent* event) {
    if (close_filter_ && close_filter_()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void PageWindow::watch_for_drops(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) watch_for_drops(child);
    }
}

bool PageWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded: {
            // The web view adds its render widget late; it receives the drops.
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child && child->isWidgetType()) watch_for_drops(child);
            break;
        }
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            Json paths = dropped_paths(e->mimeData());
            if (paths.empty()) break;
            e->acceptProposedAction();
            // The view and its render widget may both see the same drag.
            if (!file_drag_) {
                file_drag_ = true;
                desktop_.send_event(label_, QStringLiteral("drag-enter"),
                                    QString::fromStdString(Json{{"paths", paths}}.dump()));
            }
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (dropped_paths(e->mimeData()).empty()) break;
            e->acceptProposedAction();
            desktop_.send_event(label_, QStringLiteral("drag-over"), QStringLiteral("null"));
            return true;
        }
        case QEvent::DragLeave:
            if (!file_drag_) break;
            file_drag_ = false;
            desktop_.send_event(label_, QStringLiteral("drag-leave"), QStringLiteral("null"));
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            Json paths = dropped_paths(e->mimeData());
            if (paths.empty()) break;
            e->acceptProposedAction();
            file_drag_ = false;
            desktop_.send_event(label_, QStringLiteral("drag-drop"),
                                QString::fromStdString(Json{{"paths", paths}}.dump()));
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace zunavo::shell
