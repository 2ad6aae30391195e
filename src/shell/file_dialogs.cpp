#include "shell/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "core/json.h"
#include "scanner/artwork.h"
#include "shell/asset_scope.h"

namespace zunavo::shell {

namespace fs = std::filesystem;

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

// Whether every file the filters take is a picture.
bool chooses_pictures(const std::vector<DialogFilter>& filters) {
    if (filters.empty()) return false;
    return std::all_of(filters.begin(), filters.end(), [](const DialogFilter& f) {
        return std::all_of(f.extensions.begin(), f.extensions.end(), [](const std::string& ext) {
            return scanner::is_image_name("a." + ext);
        });
    });
}

// The page's path as an absolute path without "." or "..", which could lead out of a folder it
// seems to be inside; nothing for any other.
std::optional<fs::path> plain_absolute(const std::string& text) {
    const fs::path path(text);
    if (!path.is_absolute()) return std::nullopt;
    for (const auto& part : path)
        if (part == "." || part == "..") return std::nullopt;
    return path;
}

// The page's start folder for an open dialog, when it leads where the user already gave the
// program: a music folder, a folder inside one, or a folder given in this run. Links are
// resolved first, so that a link inside a music folder that leads elsewhere is not taken for
// the folder it seems to be; the folder is started in as the page spelt it.
std::optional<fs::path> page_folder(const DialogOptions& opts, const GivenPaths& given,
                                    const StartPlaces& places, const FolderLookup& disk) {
    if (!opts.default_path) return std::nullopt;
    const auto path = plain_absolute(*opts.default_path);
    if (!path || !disk.is_folder(*path)) return std::nullopt;
    const auto real = disk.resolve(*path);
    if (!real) return std::nullopt;
    const bool known = given.holds(*opts.default_path, PathUse::folder) ||
                       given.holds(real->string(), PathUse::folder) ||
                       std::any_of(places.music_folders.begin(), places.music_folders.end(),
                                   [&](const fs::path& music) {
                                       const auto real_music = disk.resolve(music);
                                       return real_music && path_within(*real_music, *real);
                                   });
    if (!known) return std::nullopt;
    return path;
}

// The file name alone of the page's path for a save dialog.
std::string page_file_name(const DialogOptions& opts) {
    if (!opts.default_path) return {};
    const fs::path name = fs::path(*opts.default_path).filename();
    if (name.empty() || name == "." || name == "..") return {};
    return name.string();
}

}  // namespace

StartPlaces standard_places(std::vector<fs::path> music_folders) {
    const auto place = [](QStandardPaths::StandardLocation location) {
        return fs::path(QStandardPaths::writableLocation(location).toStdString());
    };
    return StartPlaces{std::move(music_folders), place(QStandardPaths::MusicLocation),
                       place(QStandardPaths::PicturesLocation),
                       place(QStandardPaths::HomeLocation)};
}

DialogChooses dialog_chooses(DialogKind kind, const DialogOptions& opts) {
    if (kind == DialogKind::Open && opts.directory) return DialogChooses::folders;
    return chooses_pictures(opts.filters) ? DialogChooses::pictures : DialogChooses::other;
}

DialogStart dialog_start(DialogKind kind, const DialogOptions& opts, const GivenPaths& given,
                         const StartPlaces& places, const FolderLookup& disk) {
    DialogStart start;
    if (kind == DialogKind::Save) {
        start.name = page_file_name(opts);
    } else if (auto folder = page_folder(opts, given, places, disk)) {
        start.folder = std::move(*folder);
        return start;
    }
    const DialogChooses chooses = dialog_chooses(kind, opts);
    const fs::path& standard = chooses == DialogChooses::folders    ? places.music
                               : chooses == DialogChooses::pictures ? places.pictures
                                                                    : places.home;
    std::vector<fs::path> candidates;
    if (const auto& last = given.last_folder(chooses)) candidates.push_back(*last);
    candidates.insert(candidates.end(), {standard, places.home});
    for (const auto& folder : candidates) {
        if (folder.is_absolute() && disk.is_folder(folder)) {
            start.folder = folder;
            return start;
        }
    }
    start.folder = "/";
    return start;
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

DialogAnswer dialog_answer(DialogKind kind, const DialogOptions& opts, bool accepted,
                           QStringList files) {
    DialogAnswer out;
    if (!accepted || files.isEmpty()) {
        out.json = dump_json(nullptr);
        return out;
    }
    out.chooses = dialog_chooses(kind, opts);
    const bool multiple = kind == DialogKind::Open && opts.multiple;
    if (!multiple) files = files.mid(0, 1);
    if (kind == DialogKind::Save) {
        if (const auto suffix = save_suffix(opts.filters, files.front()))
            files.front() += QLatin1Char('.') + *suffix;
    }
    out.use = kind == DialogKind::Save ? PathUse::write
              : opts.directory         ? PathUse::folder
                                       : PathUse::read;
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

void show_file_dialog(QWidget* parent, DialogKind kind, const DialogOptions& opts,
                      const DialogStart& start, std::function<void(const DialogAnswer&)> done) {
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
    // Always set: a dialog without a folder would open in the program's working directory.
    dialog->setDirectory(QString::fromStdString(start.folder.string()));
    if (kind == DialogKind::Save && !start.name.empty())
        dialog->selectFile(QString::fromStdString(start.name));

    QObject::connect(
        dialog, &QFileDialog::finished, dialog,
        [dialog, kind, opts, done = std::move(done)](int result) {
            done(dialog_answer(kind, opts, result == QDialog::Accepted, dialog->selectedFiles()));
        });
    dialog->open();
}

}  // namespace zunavo::shell
