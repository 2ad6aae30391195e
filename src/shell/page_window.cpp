#include "shell/page_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <memory>
#include <utility>

#include "core/log.h"
#include "platform/open_external.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/file_drop_filter.h"
#include "shell/link_rule.h"

namespace zunavo::shell {

namespace {

void open_externally(const QUrl& url) {
    (void)platform::spawn_detached({"xdg-open", url.toString(QUrl::FullyEncoded).toStdString()});
}

// Takes in a new window the page asked for, so that it never shows: it goes nowhere and is
// gone a moment later. (Taken in rather than left alone: a new window nobody took in kept a
// debugging client waiting for it for ever.)
class WindowCatcherPage : public QWebEnginePage {
  public:
    WindowCatcherPage(QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent) {
        // Not at once: a page deleted while its refused navigation is still being torn down
        // keeps the profile from closing cleanly, and local storage is then not written out.
        QTimer::singleShot(1000, this, &QObject::deleteLater);
    }

  protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override { return false; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
                const QUrl url = request.requestedUrl();
                const LinkRequest asked{.kind = LinkRequest::Kind::new_window,
                                        .url = url,
                                        .user_initiated = request.isUserInitiated()};
                if (link_action(asked) == LinkAction::open_outside) open_externally(url);
                request.openIn(new WindowCatcherPage(this->profile(), this));
            });
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // A frame only ever moves within the program's page; links leave through new windows.
    return link_action({.url = url, .type = type, .main_frame = isMainFrame}) ==
           LinkAction::load_in_page;
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) {
    // None here: the engine then asks through newWindowRequested, which tells whether the
    // user asked for the window.
    return nullptr;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                         const QString& message, int line, const QString& source) {
    // A page that fails in a loop must not fill the disk: past this many errors a window's
    // page is told on standard error only, as the engine does for every other message.
    constexpr int kLoggedErrors = 200;
    if (level != ErrorMessageLevel || logged_errors_ >= kLoggedErrors) {
        QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
        return;
    }
    ++logged_errors_;
    log::error("js", message.toStdString());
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

void PageWindow::announce_exit(int limit_ms) {
    // The engine may answer after this returns (or while the page is deleted): the callbacks
    // only touch what they share.
    struct Wait {
        QEventLoop loop;
        bool done = false;
        void finish() {
            done = true;
            loop.quit();
        }
    };
    auto wait = std::make_shared<Wait>();
    // The page sends what it still had to save (a label typed a moment ago, the player's place)
    // and then says so; a page whose scripts did not start says at once that it will not.
    const QMetaObject::Connection saved =
        connect(bridge_, &Bridge::savedForExit, this, [wait] { wait->finish(); });
    page_->runJavaScript(QStringLiteral("window.dispatchEvent(new Event('zunavo:leaving'));"
                                        "window.__zunavoSavesOnLeaving === true"),
                         [wait](const QVariant& saves) {
                             if (!saves.toBool()) wait->finish();
                         });
    if (!wait->done) {
        QTimer::singleShot(limit_ms, &wait->loop, &QEventLoop::quit);
        wait->loop.exec();
    }
    disconnect(saved);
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
