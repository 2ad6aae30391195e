/*
 * Keeps a few named texts of the page in one JSON file and limits how often that file is replaced.
 * Reading accepts only known names with texts within the limit, and falls back to an empty state.
 * A save changes the state in memory and raises a version; a thread compares it with the version
 * last written, waits out the interval and writes the whole state. The flush and the destructor
 * use the same write path, so writes never overlap. Two locks carry this: one for the state, held
 * briefly, and one for the write itself.
 */
#include "app/kept_page_state.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/file_read.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/atomic_write.h"

namespace zunavo {

namespace {

// The player's place and settings, and the sound settings.
constexpr std::array<std::string_view, 2> kKeptNames = {"zunavo.player", "zunavo.eq"};

// Every kept text at its limit, each character written as an escape, fits well inside.
constexpr size_t kFileLimit = kKeptNames.size() * kKeptTextLimit * 6 + 4096;

}  // namespace

void remove_kept_page_state_leftovers(const std::filesystem::path& file) {
    // The temporary names of platform::write_file_atomically.
    const std::string head = "." + file.filename().string() + ".";
    const auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto leftover = [&](std::string_view name) {
        if (!name.starts_with(head) || !name.ends_with(".tmp")) return false;
        // For ".page-state.json.412.7.tmp" the middle is "412.7", which is accepted. For
        // ".page-state.json.tmp" the length wraps round to the largest value, the middle becomes
        // "tmp", and the missing dot refuses it.
        const std::string_view middle = name.substr(head.size(), name.size() - head.size() - 4);
        const size_t dot = middle.find('.');
        return dot != std::string_view::npos && digits(middle.substr(0, dot)) &&
               digits(middle.substr(dot + 1));
    };
    std::error_code ec;
    std::filesystem::directory_iterator it(file.parent_path(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An error code of its own: a failed look at one entry must not end the loop, as an error
        // in ec does.
        std::error_code type_ec;
        if (leftover(name) && it->is_regular_file(type_ec)) {
            std::error_code removed;
            std::filesystem::remove(it->path(), removed);
        }
    }
}

bool is_kept_page_key(std::string_view key) {
    for (std::string_view name : kKeptNames)
        if (key == name) return true;
    return false;
}

KeptPageState read_kept_page_state(const std::filesystem::path& file) {
    KeptPageState out;
    auto opened = ReadOnlyFile::open(file.string());
    if (!opened) return out;
    auto text = opened->read_all(kFileLimit);
    if (!text) return out;
    // Only the top object and its values are built: anything nested deeper is dropped as it is
    // read, so no shape of the file makes the parse deep or large.
    const Json parsed = Json::parse(
        *text, [](int depth, Json::parse_event_t, Json&) { return depth <= 1; }, false);
    // Parsing runs without exceptions, so broken text gives a discarded value, which is not an
    // object and ends here.
    if (!parsed.is_object()) return out;
    for (const auto& [name, value] : parsed.items()) {
        if (!is_kept_page_key(name) || !value.is_string()) continue;
        const auto& kept = value.get_ref<const std::string&>();
        if (kept.size() <= kKeptTextLimit) out.emplace(name, kept);
    }
    return out;
}

std::string kept_page_state_text(const KeptPageState& state) {
    Json doc = Json::object();
    for (const auto& [name, text] : state) doc[name] = text;
    return dump_json(doc);
}

std::function<bool(const std::string&)> kept_page_state_writer(std::filesystem::path file) {
    return [file = std::move(file)](const std::string& content) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
        return platform::write_file_atomically(file, std::span(bytes, content.size()),
                                               platform::Durability::synced);
    };
}

PageStateKeeper::PageStateKeeper(const std::filesystem::path& file,
                                 std::chrono::milliseconds interval)
    : PageStateKeeper(read_kept_page_state(file), kept_page_state_writer(file), interval) {}

PageStateKeeper::PageStateKeeper(KeptPageState start, Writer writer,
                                 std::chrono::milliseconds interval)
    : writer_(std::move(writer)),
      interval_(interval),
      state_(std::move(start)),
      // The first save is written at once.
      last_write_(std::chrono::steady_clock::now() - interval) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

PageStateKeeper::~PageStateKeeper() {
    // The thread is joined first; it may stop with a save still waiting, which the last write then
    // takes.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    write_waiting();
}

Status PageStateKeeper::keep(std::string_view name, std::string text) {
    if (!is_kept_page_key(name))
        return AppError::msg("not a kept page state: " + std::string(name));
    if (text.size() > kKeptTextLimit) return AppError::msg("the page state is too large to keep");
    {
        std::lock_guard lock(mutex_);
        // A new name starts as an empty text, so an empty first save counts as no change.
        auto& kept = state_[std::string(name)];
        if (kept == text) return {};
        kept = std::move(text);
        ++version_;
    }
    changed_.notify_all();
    return {};
}

void PageStateKeeper::flush() {
    write_waiting();
}

void PageStateKeeper::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!changed_.wait(lock, stop, [this] { return version_ != written_; })) break;
        // Later saves within the interval join this one; a stop leaves the rest to the owner.
        const auto due = last_write_ + interval_;
        // The condition is always false, so further saves do not end this wait; only the due time
        // or a stop does. With an interval of 1 s and a write at 10.0, saves at 10.3 and 10.6 go
        // out together at 11.0, while one at 15.0 is past due and goes out at once.
        changed_.wait_until(lock, stop, due, [] { return false; });
        if (stop.stop_requested()) break;
        // write_waiting locks this same mutex, which cannot be locked twice by one thread.
        lock.unlock();
        write_waiting();
        lock.lock();
    }
}

void PageStateKeeper::write_waiting() {
    // Taken before the state's lock and held through the write, so an older content cannot replace
    // a newer one.
    std::lock_guard writing(writing_);
    std::string content;
    uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        if (version_ == written_) return;
        content = kept_page_state_text(state_);
        version = version_;
    }
    // The state's lock is free here, so a slow disk does not hold up keep.
    const bool ok = writer_(content);
    std::lock_guard lock(mutex_);
    // A failed write is not tried again until the next save: the page's own copy still holds it.
    written_ = version;
    last_write_ = std::chrono::steady_clock::now();
    // The flag is set only on a failure, so repeated failures log one warning.
    if (!ok && !std::exchange(warned_, true))
        log::warning("page state", "the player's place could not be kept in the data folder");
}

}  // namespace zunavo
