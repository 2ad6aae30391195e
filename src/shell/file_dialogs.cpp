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

namespace {

// The extension a file to save gets: the filters' first one, when the filters name extensions
// only (no "*") and `file` has none of them (any letter case); nothing otherwise.
std::optional<QString> save_suffix(const std::vector<DialogFilter>& filters, const QString& file) {
    if (filters.empty()) return std::nullopt;
    const QString name = QFileInfo(file).fileName();
    for (const auto& f : filters) {
        for (const auto& ext : f.extensions) {
            if (ext == "*") return std::nullopt;
            const QString dotted = QLatin1Char('.') + QString::fromStdString(ext);
            // ".png" alone is a hidden name without an extension.
            if (name.size() > dotted.size() && name.endsWith(dotted, Qt::CaseInsensitive))
                return std::nullopt;
        }
    }
    return QString::fromStdString(filters.front().extensions.front());
}

}  // namespace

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

DialogAnswer dialog_answer(DialogKind kind, const DialogOptions& opts, bool accepted,
                           QStringList files) {
    DialogAnswer out;
    if (!accepted || files.isEmpty()) {
        out.json = dump_json(nullptr);
        return out;
    }
    const bool multiple = kind == DialogKind::Open && opts.multiple;
    if (!multiple) files = files.mid(0, 1);
    if (kind == DialogKind::Save) {
        if (const auto suffix = save_suffix(opts.filters, files.front()))
            files.front() += QLatin1Char('.') + *suffix;
    }
    out.files_to_open = kind == DialogKind::Open && !opts.directory;
    for (const auto& f : files) out.chosen.emplace_back(f.toStdString());
    if (!multiple) {
        out.json = dump_json(files.front().toStdString());
        return out;
    }
    Json answer = Json::array();
    for (const auto& f : files) answer.push_back(f.toStdString());
    out.json = dump_json(answer);
    return out;
}

void show_file_dialog(QWidget* parent, DialogKind kind, const std::string& options_json,
                      std::function<void(const DialogAnswer&)> done) {
    const DialogOptions opts = parse_dialog_options(options_json);
    auto* dialog = new QFileDialog(parent, QString::fromStdString(opts.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (kind == DialogKind::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // A name typed without an extension gets it before the dialog asks about replacing
        // a file of that name.
        if (const auto suffix = save_suffix(opts.filters, {})) dialog->setDefaultSuffix(*suffix);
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
        [dialog, kind, opts, done = std::move(done)](int result) {
            done(dialog_answer(kind, opts, result == QDialog::Accepted, dialog->selectedFiles()));
        });
    dialog->open();
}

}  // namespace zunavo::shell
