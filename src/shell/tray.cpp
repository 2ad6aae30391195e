#include "shell/tray.h"

#include <QIcon>
#include <QImage>

namespace zunavo::shell {

QString menu_text(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

Tray::Tray(TrayActions actions) : actions_(std::move(actions)) {}

Result<std::unique_ptr<Tray>> Tray::build(TrayActions actions) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return AppError::shell("no system tray is available on this desktop");
    const QImage image(QStringLiteral(":/icons/tray.png"));
    if (image.isNull()) return AppError::shell("the tray icon image could not be decoded");

    std::unique_ptr<Tray> tray(new Tray(std::move(actions)));
    Tray* t = tray.get();
    QMenu& menu = t->menu_;

    t->now_ = menu.addAction(QStringLiteral("Nothing playing"));
    t->now_->setObjectName(QStringLiteral("now"));
    t->now_->setEnabled(false);
    menu.addSeparator();
    auto player_item = [t, &menu](const char* id, const char* text) {
        QAction* a = menu.addAction(QString::fromLatin1(text));
        a->setObjectName(QString::fromLatin1(id));
        QObject::connect(a, &QAction::triggered, &menu,
                         [t, id = std::string(id)] { t->actions_.player_command(id); });
        return a;
    };
    t->toggle_ = player_item("toggle", "Play");
    player_item("next", "Next");
    player_item("prev", "Previous");
    menu.addSeparator();
    QAction* show = menu.addAction(QStringLiteral("Show Zunavo"));
    show->setObjectName(QStringLiteral("show"));
    QObject::connect(show, &QAction::triggered, &menu, [t] { t->actions_.show_main(); });
    QAction* mini = menu.addAction(QStringLiteral("Mini Player"));
    mini->setObjectName(QStringLiteral("mini"));
    QObject::connect(mini, &QAction::triggered, &menu, [t] { t->actions_.toggle_mini(); });
    menu.addSeparator();
    QAction* quit = menu.addAction(QStringLiteral("Quit Zunavo"));
    quit->setObjectName(QStringLiteral("quit"));
    QObject::connect(quit, &QAction::triggered, &menu, [t] { t->actions_.quit(); });

    t->icon_.setIcon(QIcon(QPixmap::fromImage(image)));
    t->icon_.setToolTip(QStringLiteral("Zunavo"));
    // The menu opens on a right click; a left click brings the main window back.
    t->icon_.setContextMenu(&menu);
    QObject::connect(&t->icon_, &QSystemTrayIcon::activated, &menu,
                     [t](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) t->actions_.show_main();
                     });
    t->icon_.show();
    return tray;
}

void Tray::set_texts(const QString& now_line, const QString& toggle_text, const QString& tooltip) {
    now_->setText(menu_text(now_line));
    toggle_->setText(toggle_text);
    icon_.setToolTip(tooltip);
}

}  // namespace zunavo::shell
