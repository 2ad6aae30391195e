/*
 * Builds a system tray icon with its menu and routes each click to a callback its creator
 * supplied. The factory checks that a tray exists and the icon image decodes before it constructs
 * anything. The menu owns the callbacks, and the icon keeps its own copy of the one that shows the
 * main window. Later text updates pass through the icon object to the menu's now-playing and
 * toggle items.
 */
#include "shell/tray.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace zunavo::shell {

// Doubles each ampersand, so "Rock & Roll" becomes "Rock && Roll" and the menu draws a single one.
QString menu_text(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

TrayMenu::TrayMenu(TrayActions actions) : actions_(std::move(actions)) {
    auto item = [this](const char* id, const char* text) {
        QAction* a = menu_.addAction(QString::fromUtf8(text));
        a->setObjectName(QString::fromLatin1(id));
        return a;
    };
    now_ = item("now", "Nothing playing");
    now_->setEnabled(false);
    menu_.addSeparator();
    toggle_ = item("toggle", "Play");
    QAction* next = item("next", "Next");
    QAction* prev = item("prev", "Previous");
    menu_.addSeparator();
    QAction* show = item("show", "Show Zunavo");
    QAction* mini = item("mini", "Mini Player");
    menu_.addSeparator();
    QAction* quit = item("quit", "Quit Zunavo");

    // The object name doubles as the command, so renaming one of these three ids changes what
    // player_command receives.
    for (QAction* a : {toggle_, next, prev}) {
        QObject::connect(
            a, &QAction::triggered, &menu_,
            [this, id = a->objectName().toStdString()] { actions_.player_command(id); });
    }
    QObject::connect(show, &QAction::triggered, &menu_, [this] { actions_.show_main(); });
    QObject::connect(mini, &QAction::triggered, &menu_, [this] { actions_.toggle_mini(); });
    QObject::connect(quit, &QAction::triggered, &menu_, [this] { actions_.quit(); });
}

// Only the now-playing line is escaped; an '&' in toggle_text would mark an accelerator.
void TrayMenu::set_texts(const QString& now_line, const QString& toggle_text) {
    now_->setText(menu_text(now_line));
    toggle_->setText(toggle_text);
}

// show_main_ is declared before menu_, so it is copied before the actions are moved away.
Tray::Tray(TrayActions actions, const QImage& image)
    : show_main_(actions.show_main), menu_(std::move(actions)) {
    icon_.setIcon(QIcon(QPixmap::fromImage(image)));
    icon_.setToolTip(QStringLiteral("Zunavo"));
    icon_.setContextMenu(&menu_.menu());
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Trigger is a left click; the context menu opens on a right click.
                         if (reason == QSystemTrayIcon::Trigger) show_main_();
                     });
    icon_.show();
}

Result<std::unique_ptr<Tray>> Tray::build(TrayActions actions) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return AppError::shell("no system tray is available on this desktop");
    const QImage image(QStringLiteral(":/icons/tray.png"));
    if (image.isNull()) return AppError::shell("the tray icon image could not be decoded");
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Tray>(new Tray(std::move(actions), image));
}

void Tray::set_texts(const QString& now_line, const QString& toggle_text, const QString& tooltip) {
    menu_.set_texts(now_line, toggle_text);
    icon_.setToolTip(tooltip);
}

}  // namespace zunavo::shell
