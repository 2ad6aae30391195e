/*
 * Checks the tray menu through its actions: the entries and their order, the callback behind each
 * item and the texts set while a song plays. The callbacks given to TrayMenu append a word to a
 * Recorded, so triggering an item leaves a trace that can be compared. Items are looked up by
 * object name, which therefore has to stay the same when the visible text changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/tests/qt_app.h"
#include "shell/tray.h"

namespace zunavo::shell {
namespace {

struct Recorded {
    std::vector<std::string> calls;
};

// The callbacks keep a reference to r, so it must outlive the menu; the tests declare it first for
// that reason. They are matched by position, and the last three could be swapped without a compile
// error.
TrayActions recording(Recorded& r) {
    return {
        [&r](const std::string& action) { r.calls.push_back("player-command:" + action); },
        [&r] { r.calls.push_back("show"); },
        [&r] { r.calls.push_back("mini"); },
        [&r] { r.calls.push_back("quit"); },
    };
}

TEST(TrayMenu, HasTheTenEntriesInOrder) {
    testing::qt_app();
    Recorded r;
    TrayMenu tray(recording(r));
    struct Entry {
        const char* id;  // "" for a separator
        const char* text;
        bool enabled;
    };
    const std::vector<Entry> expected = {
        {"now", "Nothing playing", false},
        {"", "", true},
        {"toggle", "Play", true},
        {"next", "Next", true},
        {"prev", "Previous", true},
        {"", "", true},
        {"show", "Show Zunavo", true},
        {"mini", "Mini Player", true},
        {"", "", true},
        {"quit", "Quit Zunavo", true},
    };
    const auto actions = tray.menu().actions();
    // Fatal, because the loop below indexes actions up to the expected size.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const QAction* a = actions[static_cast<qsizetype>(i)];
        const bool separator = std::string(expected[i].id).empty();
        EXPECT_EQ(a->isSeparator(), separator) << i;
        // A separator has no name or text to compare, so the rest of its row is not read.
        if (separator) continue;
        EXPECT_EQ(a->objectName().toStdString(), expected[i].id) << i;
        EXPECT_EQ(a->text().toStdString(), expected[i].text) << i;
        EXPECT_EQ(a->isEnabled(), expected[i].enabled) << i;
    }
}

TEST(TrayMenu, EachItemAsksForItsAction) {
    testing::qt_app();
    Recorded r;
    TrayMenu tray(recording(r));
    for (const char* id : {"toggle", "next", "prev", "show", "mini", "quit"}) {
        auto* a = tray.menu().findChild<QAction*>(QString::fromLatin1(id));
        ASSERT_NE(a, nullptr) << id;
        a->trigger();
    }
    // Comparing the whole list also catches an item that fires twice or reaches another item's
    // callback.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"player-command:toggle", "player-command:next",
                                                 "player-command:prev", "show", "mini", "quit"}));
}

TEST(TrayMenu, NowPlayingTextsShowAmpersandsLiterally) {
    testing::qt_app();
    Recorded r;
    TrayMenu tray(recording(r));
    tray.set_texts(QStringLiteral("Rock & Roll \u2014 Band"), QStringLiteral("Pause"));
    auto* now = tray.menu().findChild<QAction*>(QStringLiteral("now"));
    auto* toggle = tray.menu().findChild<QAction*>(QStringLiteral("toggle"));
    // Qt takes a single & in an action's text as the mark of a shortcut letter, so a literal one
    // has to be doubled.
    EXPECT_EQ(now->text(), QStringLiteral("Rock && Roll \u2014 Band"));
    EXPECT_EQ(now->iconText(), QStringLiteral("Rock & Roll \u2014 Band"));
    EXPECT_FALSE(now->isEnabled());
    EXPECT_EQ(toggle->text(), QStringLiteral("Pause"));
}

}  // namespace
}  // namespace zunavo::shell
