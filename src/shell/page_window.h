#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <functional>

class QWebChannel;

namespace zunavo::shell {

class Bridge;
class Desktop;

// A page locked to our own schemes: no navigation elsewhere, no new windows; a link to the web
// or to mail that the user clicks opens with the desktop's handler (shell/link_rule.h).
class ShellPage : public QWebEnginePage {
    Q_OBJECT
  public:
    ShellPage(QWebEngineProfile* profile, QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // The page's errors (an uncaught exception, a part of the page that failed to draw) go to
    // the program's log, so that a user who started it from the menu can find them.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

  private:
    int logged_errors_ = 0;
};

// One window of the page ("main" or "mini") with its own channel and bridge. File drops from
// the file manager become the page's drag events instead of navigations (FileDropFilter).
class PageWindow : public QWidget {
    Q_OBJECT
  public:
    PageWindow(QString label, Desktop& desktop, QWebEngineProfile* profile, const QUrl& url,
               QColor background);
    ~PageWindow() override;

    const QString& label() const { return label_; }
    Bridge& bridge() { return *bridge_; }
    // Called for a close request the window should refuse (returns true when it handled it).
    void set_close_filter(std::function<bool()> filter) { close_filter_ = std::move(filter); }
    // Runs `started` once, on the GUI thread, when the page has begun to use the program: after
    // the first answer sent to it (its start-up reads are answered, and the requests of its
    // first view follow), or when its load failed and no answer would ever come.
    void when_page_started(std::function<void()> started);
    // Tells the page that the program is ending (a "zunavo:leaving" event on its window) and
    // waits until it has sent what it still had to save (its bridge's left()), at most
    // `limit_ms`: the page writes where the song stands then and sends the saves it held back,
    // before the core stops and the page is closed. GUI thread, after the event loop has ended.
    void announce_exit(int limit_ms);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QString label_;
    Desktop& desktop_;
    QWebEngineView* view_ = nullptr;
    ShellPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    Bridge* bridge_ = nullptr;
    std::function<bool()> close_filter_;
};

}  // namespace zunavo::shell
