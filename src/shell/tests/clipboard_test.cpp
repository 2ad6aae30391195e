/*
 * Checks the clipboard formats built for copied files, first on the data object alone, then read
 * back from the application's clipboard.
 */
#include "shell/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "shell/tests/qt_app.h"

namespace zunavo::shell {
namespace {

TEST(ClipboardFiles, CarriesTheFileManagersCopyFormats) {
    const auto data = file_copy_mime_data({"/home/me/Music/clipboard/Road Trip", "/m/ü#1.mp3"});
    // Unescaped, "#" would start a URL fragment; "ü" becomes its two UTF-8 bytes. Each entry, the
    // last included, ends in CRLF.
    EXPECT_EQ(data->data("text/uri-list").toStdString(),
              "file:///home/me/Music/clipboard/Road%20Trip\r\nfile:///m/%C3%BC%231.mp3\r\n");
    EXPECT_EQ(data->data("x-special/gnome-copied-files").toStdString(),
              "copy\nfile:///home/me/Music/clipboard/Road%20Trip\nfile:///m/%C3%BC%231.mp3");
    // "0" marks a copy; "1" would mean a cut.
    EXPECT_EQ(data->data("application/x-kde-cutselection").toStdString(), "0");
    EXPECT_EQ(data->text().toStdString(), "/home/me/Music/clipboard/Road Trip\n/m/ü#1.mp3");
}

TEST(ClipboardFiles, TheSystemClipboardHoldsThemAfterwards) {
    // Qt's clipboard needs the application object to exist first.
    testing::qt_app();
    ASSERT_TRUE(set_clipboard_files_now({"/a/b.mp3"}));
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->data("x-special/gnome-copied-files").toStdString(), "copy\nfile:///a/b.mp3");
}

}  // namespace
}  // namespace zunavo::shell
