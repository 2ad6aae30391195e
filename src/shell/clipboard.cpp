/*
 * Builds one clipboard entry that offers the same files in several formats, so that each program
 * can take the one it knows, and hands it to the system clipboard. The URLs and plain paths are
 * gathered in a single pass and keep the order given.
 */
#include "shell/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

namespace zunavo::shell {

std::unique_ptr<QMimeData> file_copy_mime_data(const std::vector<std::filesystem::path>& files) {
    QList<QUrl> urls;
    QStringList paths;
    for (const auto& f : files) {
        const QString path = QString::fromStdString(f.string());
        urls.push_back(QUrl::fromLocalFile(path));
        paths.push_back(path);
    }
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);  // text/uri-list
    QByteArray gnome("copy");
    for (const auto& u : urls) gnome += "\n" + u.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    data->setData(QStringLiteral("application/x-kde-cutselection"), QByteArray("0"));
    data->setText(paths.join(QLatin1Char('\n')));
    return data;
}

Status set_clipboard_files_now(const std::vector<std::filesystem::path>& files) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return AppError::shell("no clipboard");
    // The clipboard owns the data from here on.
    clipboard->setMimeData(file_copy_mime_data(files).release(), QClipboard::Clipboard);
    return {};
}

}  // namespace zunavo::shell
