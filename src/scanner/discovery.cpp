#include "scanner/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "library/library_folders.h"
#include "platform/file_replacement.h"
#include "text/unicode.h"

namespace zunavo::scanner {

namespace {

bool audio_extension(std::string_view ext) {
    const std::string e = text::to_lower_ascii(ext);
    return e == "mp3" || e == "m4a" || e == "aac" || e == "wav" || e == "ogg" || e == "aif" ||
           e == "flac" || e == "aiff";
}

bool audio_name(std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    return audio_extension(name.substr(dot + 1));
}

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId& o) const { return dev == o.dev && ino == o.ino; }
};

class Walker {
  public:
    explicit Walker(std::vector<std::string>& out) : out_(out) {}

    void walk(int dir_fd, const std::string& path) {
        struct stat st {};
        if (::fstat(dir_fd, &st) != 0) {
            ::close(dir_fd);
            return;
        }
        const DirId id{st.st_dev, st.st_ino};
        for (const auto& a : ancestors_)
            if (a == id) {  // a link back to a folder on the way down: a loop
                ::close(dir_fd);
                return;
            }
        DIR* dir = ::fdopendir(dir_fd);
        if (!dir) {
            ::close(dir_fd);
            return;
        }
        ancestors_.push_back(id);
        const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            // Names that are not UTF-8 cannot be stored losslessly in the catalogue.
            if (!text::is_valid_utf8(name)) continue;
            unsigned char type = e->d_type;
            if (type == DT_LNK || type == DT_UNKNOWN) {
                struct stat target {};
                if (::fstatat(::dirfd(dir), e->d_name, &target, 0) != 0) continue;  // dangling
                type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : 0;
            }
            if (type == DT_REG) {
                if (audio_name(name))
                    out_.push_back(prefix + std::string(name));
                else  // a tag write's copy left behind by a crash before its rename
                    platform::remove_replacement_leftover(::dirfd(dir), e->d_name);
            } else if (type == DT_DIR) {
                const int fd =
                    ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) walk(fd, prefix + std::string(name));
            }
        }
        ancestors_.pop_back();
        ::closedir(dir);
    }

  private:
    std::vector<std::string>& out_;
    std::vector<DirId> ancestors_;
};

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return FileStamp{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

bool is_audio_file(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    return audio_name(name);
}

std::vector<std::string> collect_audio_files(const std::string& folder) {
    std::vector<std::string> out;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    Walker(out).walk(fd, folder);
    return out;
}

std::vector<std::string> walk_library_folders(const std::vector<std::string>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
        if (!is_existing_folder(folder)) continue;
        auto files = collect_audio_files(folder);
        out.insert(out.end(), std::make_move_iterator(files.begin()),
                   std::make_move_iterator(files.end()));
    }
    return out;
}

}  // namespace zunavo::scanner
