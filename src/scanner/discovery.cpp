#include "scanner/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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

// One folder's entries in the order the file system lists them: the paths of its audio files,
// and an empty path where a folder inside it comes, whose own listing is the next of
// `folders`.
struct Listing {
    std::vector<std::string> entries;
    std::vector<std::unique_ptr<Listing>> folders;
};

// Lists a folder tree with a job per folder, taken by threads of its own: a helper starts for
// a job that finds no thread idle, up to kWalkThreads, so that many reads of a cold disk's
// folders are in flight at once and none of them holds a pool thread. A small tree (the
// watcher's one new folder) is listed by the calling thread alone. The listings are joined in
// depth-first order afterwards.
class Walker {
  public:
    // A cold walk of a large library takes a quarter less than with 8; 32 gain a little more
    // there but cost a warm walk (a rescan's) as much in hand-overs between threads.
    static constexpr size_t kWalkThreads = 16;

    // The tree under `folder` (an empty listing when it cannot be opened).
    Listing walk_tree(const std::string& folder) {
        Listing root;
        add({folder, {}, &root});
        work();
        // Every job ran and none can start a helper any more: joined here, whatever the
        // helpers wrote is seen by this thread.
        helpers_.clear();
        return root;
    }

  private:
    struct Job {
        std::string path;
        std::vector<DirId> ancestors;
        Listing* out;
    };

    void add(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            ++pending_;
            if (idle_ == 0 && helpers_.size() + 1 < kWalkThreads) {
                try {
                    helpers_.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    // No thread to be had: the threads there are take the job.
                }
            }
        }
        wake_.notify_one();
    }

    // Takes jobs until every job added has run.
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            wake_.wait(lock, [&] { return !jobs_.empty() || pending_ == 0; });
            --idle_;
            if (jobs_.empty()) return;
            Job job = std::move(jobs_.back());
            jobs_.pop_back();
            lock.unlock();
            try {
                list(job.path, std::move(job.ancestors), *job.out);
            } catch (...) {
                // Out of memory half-way: the folder's rest is left out, as an unreadable
                // folder is, and the walk still ends.
            }
            lock.lock();
            if (--pending_ == 0) wake_.notify_all();
        }
    }

    void list(const std::string& path, std::vector<DirId> ancestors, Listing& out) {
        const int dir_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) return;
        struct stat st {};
        if (::fstat(dir_fd, &st) != 0) {
            ::close(dir_fd);
            return;
        }
        const DirId id{st.st_dev, st.st_ino};
        for (const auto& a : ancestors)
            if (a == id) {  // a link back to a folder on the way down: a loop
                ::close(dir_fd);
                return;
            }
        DIR* dir = ::fdopendir(dir_fd);
        if (!dir) {
            ::close(dir_fd);
            return;
        }
        ancestors.push_back(id);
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
                    out.entries.push_back(prefix + std::string(name));
                else  // a tag write's copy left behind by a crash before its rename
                    platform::remove_replacement_leftover(::dirfd(dir), e->d_name);
            } else if (type == DT_DIR) {
                out.entries.emplace_back();
                Listing& child = *out.folders.emplace_back(std::make_unique<Listing>());
                add({prefix + std::string(name), ancestors, &child});
            }
        }
        ::closedir(dir);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job> jobs_;              // under mutex_
    size_t pending_ = 0;                 // jobs added and not yet run to their end, under mutex_
    size_t idle_ = 0;                    // threads waiting for a job, under mutex_
    std::vector<std::jthread> helpers_;  // added to under mutex_
};

void append_in_order(Listing& listing, std::vector<std::string>& out) {
    size_t folder = 0;
    for (auto& entry : listing.entries) {
        if (entry.empty())
            append_in_order(*listing.folders[folder++], out);
        else
            out.push_back(std::move(entry));
    }
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return FileStamp{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

std::optional<FileStamp> file_stamp(const ReadOnlyFile& file) {
    if (file.mtime() < 0) return std::nullopt;
    return FileStamp{static_cast<int64_t>(file.size()), file.mtime()};
}

bool is_audio_file(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    return audio_name(name);
}

std::vector<std::string> collect_audio_files(const std::string& folder) {
    Listing tree = Walker().walk_tree(folder);
    std::vector<std::string> out;
    append_in_order(tree, out);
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
