// The floor of the page benchmark's start-up rows: the smallest Qt WebEngine program that shows
// a page in a window of the main window's size. The benchmark starts it and measures it exactly
// as it does the real program.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1280, 820);
    view.setHtml(
        QStringLiteral("<!doctype html><html><body style=\"background:#15110e;"
                       "color:#f3e9d7\"><h1>Zunavo</h1></body></html>"));
    view.show();
    return app.exec();
}
