#include "shell/page_window.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <memory>
#include <utility>

#include "platform/open_external.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/file_drop_filter.h"
#include "shell/url_schemes.h"

namespace zunavo::shell {

namespace {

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
        // Not at once: a page deleted while its refused navigation is still being torn down
        // keeps the profile from closing cleanly, and local storage is then not written out.
        QTimer::singleShot(1000, this, &QObject::deleteLater);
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
    layout->addWidget(view_);

    new FileDropFilter(
        view_,
        [this](const QString& name, const QString& payload) {
            desktop_.send_event(label_, name, payload);
        },
        [this](const auto& paths) { desktop_.take_dropped_paths(paths); });
    page_->load(url);
}

void PageWindow::when_page_started(std::function<void()> started) {
    auto pending = std::make_shared<std::function<void()>>(std::move(started));
    auto once = [pending] {
        if (!*pending) return;
        auto run = std::exchange(*pending, nullptr);
        run();
    };
    // Queued: it runs after the answer has gone out, not inside its sending.
    connect(bridge_, &Bridge::reply, this, once, Qt::QueuedConnection);
    connect(page_, &QWebEnginePage::loadFinished, this, [once](bool ok) {
        if (!ok) once();
    });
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

}  // namespace zunavo::shell
