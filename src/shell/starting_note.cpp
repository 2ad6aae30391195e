/*
 * Builds a frameless, centred label and hands its ownership to the caller; it draws only while the
 * caller's thread handles events.
 */
#include "shell/starting_note.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace zunavo::shell {

std::unique_ptr<QWidget> show_starting_note() {
    auto note = std::make_unique<QLabel>(QStringLiteral(
        "Zunavo is starting\u2026\nWaiting for the Zunavo that is closing to finish."));
    note->setWindowTitle(QStringLiteral("Zunavo"));
    note->setWindowFlag(Qt::SplashScreen);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral(
        "background: #1d1b19; color: #e6e6e6; padding: 18px 24px; font-size: 14px;"));
    // The size must be settled from the text and padding first, since centring subtracts half of
    // it.
    note->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        note->move(screen->availableGeometry().center() - note->rect().center());
    note->show();
    return note;
}

}  // namespace zunavo::shell
