#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"

// The page's saved state (where the player is, the sound settings) kept in a file of the data
// folder beside the web view's local storage. The web engine writes local storage to the disk
// only every half minute or so; this copy is written within about a second of each save the
// page makes, replaced whole and flushed to the disk. The page saves a change of a setting or of
// the queue within half a second and a pause or a seek at once, so a crash or a power cut loses
// about the last second of those; while a song plays its position is saved every 10 s, so a crash
// then brings the user back up to about 10 s before where the song was. Each copy's text carries
// the number of its save, and the page takes each field from the later copy that holds it valid.
namespace zunavo {

// The file in the data folder.
inline std::filesystem::path kept_page_state_file(const std::filesystem::path& data_dir) {
    return data_dir / "page-state.json";
}

// Removes the temporary files a write of `file` cut short by a crash left beside it
// (".page-state.json.<process>.<n>.tmp"). For the start of the one program that writes it.
void remove_kept_page_state_leftovers(const std::filesystem::path& file);

// The names the page keeps here: nothing else is ever written to the file.
bool is_kept_page_key(std::string_view key);

// The longest text kept under one name (a saved queue of 10,000 songs is about 150 KB).
inline constexpr size_t kKeptTextLimit = 1 << 20;

using KeptPageState = std::map<std::string, std::string>;

// What the file holds of the kept names, each with a text within the limit. A missing, damaged
// or oversized file, and any entry of another name or type, gives nothing for it.
KeptPageState read_kept_page_state(const std::filesystem::path& file);

// The file's content for these entries: a JSON object of name to text.
std::string kept_page_state_text(const KeptPageState& state);

// Writes `file` whole, atomically and flushed to the disk.
std::function<bool(const std::string&)> kept_page_state_writer(std::filesystem::path file);

// Takes the page's saves and writes the newest of each name to the file, at most once every
// `interval`: the first save after a quiet interval is written at once, later ones together
// once the interval has passed. A write runs on a thread of its own; `keep` never waits for one.
// The destructor writes what is still waiting.
class PageStateKeeper {
  public:
    // Writes the file's whole new content; false when it could not.
    using Writer = std::function<bool(const std::string& content)>;

    // Starts from what `file` holds, and writes it atomically and flushed to the disk.
    explicit PageStateKeeper(const std::filesystem::path& file,
                             std::chrono::milliseconds interval = std::chrono::seconds(1));
    PageStateKeeper(KeptPageState start, Writer writer, std::chrono::milliseconds interval);
    ~PageStateKeeper();
    PageStateKeeper(const PageStateKeeper&) = delete;
    PageStateKeeper& operator=(const PageStateKeeper&) = delete;

    // Takes the newest text of `name`; refused (nothing changes) for a name the page does not
    // keep here or a text over the limit.
    Status keep(std::string_view name, std::string text);
    // Writes what waits, now, on the calling thread (the program's exit).
    void flush();

  private:
    void run(std::stop_token stop);
    void write_waiting();

    Writer writer_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    KeptPageState state_;
    uint64_t version_ = 0;  // of state_, raised by each keep
    uint64_t written_ = 0;  // the version last written
    std::chrono::steady_clock::time_point last_write_;
    bool warned_ = false;
    std::mutex writing_;   // one write at a time, in the order of the versions
    std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace zunavo
