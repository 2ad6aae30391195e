#include "shell/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

#include "core/json.h"

namespace zunavo::shell {

DialogOptions parse_dialog_options(const std::string& json) {
    DialogOptions out;
    const Json opts = Json::parse(json, nullptr, false);
    if (!opts.is_object()) return out;
    if (auto it = opts.find("title"); it != opts.end() && it->is_string()) out.title = *it;
    if (auto it = opts.find("defaultPath"); it != opts.end() && it->is_string())
        out.default_path = it->get<std::string>();
    if (auto it = opts.find("directory"); it != opts.end() && it->is_boolean()) out.directory = *it;
    if (auto it = opts.find("multiple"); it != opts.end() && it->is_boolean()) out.multiple = *it;
    if (auto it = opts.find("filters"); it != opts.end() && it->is_array()) {
        for (const auto& f : *it) {
            if (!f.is_object()) continue;
            DialogFilter filter;
            if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = *n;
            if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
                for (const auto& ext : *e)
                    if (ext.is_string()) filter.extensions.push_back(ext);
            }
            if (!filter.extensions.empty()) out.filters.push_back(std::move(filter));
        }
    }
    return out;
}

QStringList name_filters(const std::vector<DialogFilter>& filters) {
    QStringList out;
    for (const auto& f : filters) {
        QStringList patterns;
        for (const auto& ext : f.extensions) {
            patterns << (ext == "*" ? QStringLiteral("*")
                                    : QStringLiteral("*.") + QString::fromStdString(ext));
        }
        out << QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.name), patterns.join(' '));
    }
    return out;
}

std::string dialog_answer(DialogKind kind, const DialogOptions& opts, bool accepted,
                          QStringList files,
                          const std::function<void(const std::filesystem::path&)>& opened) {
    if (!accepted || files.isEmpty()) return dump_json(nullptr);
    const bool multiple = kind == DialogKind::Open && opts.multiple;
    if (!multiple) files = files.mid(0, 1);
    if (kind == DialogKind::Open && !opts.directory && opened) {
        for (const auto& f : files) opened(std::filesystem::path(f.toStdString()));
    }
    if (!multiple) return dump_json(files.front().toStdString());
    Json answer = Json::array();
    for (const auto& f : files) answer.push_back(f.toStdString());
    return dump_json(answer);
}

void show_file_dialog(QWidget* parent, DialogKind kind, const std::string& options_json,
                      std::function<void(const std::filesystem::path&)> opened,
                      std::function<void(const std::string&)> done) {
    const DialogOptions opts = parse_dialog_options(options_json);
    auto* dialog = new QFileDialog(parent, QString::fromStdString(opts.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (kind == DialogKind::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else if (opts.directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(opts.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!opts.filters.empty() && !(kind == DialogKind::Open && opts.directory))
        dialog->setNameFilters(name_filters(opts.filters));
    if (opts.default_path) {
        const QFileInfo info(QString::fromStdString(*opts.default_path));
        if (info.isDir()) {
            dialog->setDirectory(info.absoluteFilePath());
        } else {
            if (info.isAbsolute()) dialog->setDirectory(info.absolutePath());
            dialog->selectFile(info.fileName());
        }
    }

    QObject::connect(
        dialog, &QFileDialog::finished, dialog,
        [dialog, kind, opts, opened = std::move(opened), done = std::move(done)](int result) {
            done(dialog_answer(kind, opts, result == QDialog::Accepted, dialog->selectedFiles(),
                               opened));
        });
    dialog->open();
}

}  // namespace zunavo::shell
