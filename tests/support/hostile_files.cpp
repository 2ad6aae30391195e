#include "support/hostile_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "support/temp_dir.h"

namespace zunavo::testing {

namespace fs = std::filesystem;

ProbeRun run_probe(const std::string& test_name, const std::string& arg) {
    ProbeRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    const std::string filter = "--gtest_filter=" + test_name;
    const std::string arg_env = "ZUNAVO_PROBE_ARG=" + arg;
    // Freed memory kept in the sanitizer's quarantine would count as memory the reading holds.
    std::string asan = "ASAN_OPTIONS=quarantine_size_mb=8";
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "ZUNAVO_PROBE_ARG=", 17) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(arg_env.c_str()));
    env.push_back(asan.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(self, argv, env.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
    run.exited = WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
    run.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (const size_t at = run.out.find("PEAK\t"); at != std::string::npos)
        run.peak_rss_bytes = std::stoull(run.out.substr(at + 5));
    return run;
}

void print_probe_peak() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::cout << "PEAK\t" << std::stoull(line.substr(6)) * 1024 << std::endl;
}

std::string probe_arg() {
    const char* a = std::getenv("ZUNAVO_PROBE_ARG");
    return a ? a : "";
}

namespace {

std::string big_endian32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string syncsafe32(uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
void write_whole(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
// An ID3v2.3 frame.
std::string id3_frame(const std::string& id, const std::string& body) {
    return id + big_endian32(uint32_t(body.size())) + std::string(2, '\0') + body;
}
std::string id3_text_frame(const std::string& id, const std::string& text) {
    return id3_frame(id, std::string(1, '\3') + text);
}
std::string id3_tag(const std::string& frames) {
    return std::string("ID3\3\0\0", 6) + syncsafe32(uint32_t(frames.size())) + frames;
}

}  // namespace

void nest_mp4_boxes(const fs::path& m4a, int depth) {
    std::string b = read_file(m4a);
    size_t at = 0, moov = std::string::npos;
    while (at + 8 <= b.size()) {
        const uint32_t size = uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
                              uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
        if (b.compare(at + 4, 4, "moov") == 0) moov = at;
        if (size < 8) break;
        at += size;
    }
    if (moov == std::string::npos) throw std::runtime_error("no moov box");
    const std::string tail = b.substr(moov);
    std::string nest(size_t(depth) * 8, '\0');
    for (int i = 0; i < depth; ++i)
        nest.replace(size_t(i) * 8, 8, big_endian32(uint32_t((depth - i) * 8)) + "udta");
    const uint32_t moov_size = uint32_t(tail.size() + nest.size());
    if (moov + tail.size() != b.size()) throw std::runtime_error("moov does not end the file");
    b.replace(moov, 4, big_endian32(moov_size));
    write_whole(m4a, b + nest);
}

void put_huge_id3_frame(const fs::path& mp3, const std::string& title, uint64_t frame_bytes) {
    const std::string audio = read_file(mp3);
    const std::string title_frame = id3_text_frame("TIT2", title);
    const std::string head = std::string("TXXX") + big_endian32(uint32_t(frame_bytes)) +
                             std::string(2, '\0') + std::string(1, '\3') + "big";
    const uint64_t tag_size = title_frame.size() + 10 + frame_bytes;
    std::ofstream out(mp3, std::ios::binary | std::ios::trunc);
    out << "ID3" << '\3' << '\0' << '\0' << syncsafe32(uint32_t(tag_size)) << title_frame << head;
    out.seekp(std::streamoff(10 + tag_size - 1));
    out << 'x';  // the frame's last byte; the rest of it is a hole
    out << audio;
}

void put_nested_chapters(const fs::path& mp3, int depth) {
    const std::string audio = read_file(mp3);
    const std::string inner = id3_text_frame("TIT2", "Chapter");
    // Each chapter: a frame header, its element's name and its four times, then the next.
    constexpr size_t kLevel = 10 + 2 + 16;
    std::string frames = id3_text_frame("TIT2", "Chapters");
    frames.reserve(frames.size() + kLevel * size_t(depth) + inner.size());
    for (int i = 0; i < depth; ++i) {
        const size_t body = kLevel * size_t(depth - i) + inner.size() - 10;
        frames += "CHAP" + big_endian32(uint32_t(body)) + std::string(2, '\0') + "c" +
                  std::string(17, '\0');
    }
    frames += inner;
    write_whole(mp3, id3_tag(frames) + audio);
}

void add_flac_pictures(const fs::path& flac, int count, uint32_t bytes, int front) {
    const std::string b = read_file(flac);
    if (b.compare(0, 4, "fLaC") != 0) throw std::runtime_error("not a FLAC file");
    // The blocks as they are, none of them the last, then the pictures, the last one last.
    std::string blocks = "fLaC";
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= b.size();) {
        const uint8_t h = uint8_t(b[at]);
        const size_t len =
            size_t(uint8_t(b[at + 1])) << 16 | size_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
        last = h & 0x80;
        if ((h & 0x7F) != 1) blocks += char(h & 0x7F) + b.substr(at + 1, 3 + len);
        at += 4 + len;
    }
    const std::string audio = b.substr(at);
    const fs::path tmp = flac.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << blocks;
        for (int i = 0; i < count; ++i) {
            const std::string mime = "image/jpeg";
            const std::string body = big_endian32(i == front ? 3 : 8) +
                                     big_endian32(uint32_t(mime.size())) + mime + big_endian32(0) +
                                     big_endian32(1) + big_endian32(1) + big_endian32(24) +
                                     big_endian32(0) + big_endian32(bytes);
            const uint32_t len = uint32_t(body.size() + bytes);
            out << char((i + 1 == count ? 0x80 : 0) | 6) << char(len >> 16) << char(len >> 8)
                << char(len) << body << "\xFF\xD8" << char(i);
            out.seekp(std::streamoff(bytes - 3), std::ios::cur);
        }
        out << audio;
    }
    fs::rename(tmp, flac);
}

void grow_with_hole(const fs::path& file, uint64_t size) {
    fs::resize_file(file, size);
}

namespace {

void mend_aiff_form_size(const fs::path& aiff) {
    const uint64_t size = fs::file_size(aiff);
    std::fstream f(aiff, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4);
    f << big_endian32(uint32_t(size - 8));
}

}  // namespace

void add_aiff_annotations(const fs::path& aiff, int count, uint32_t bytes) {
    {
        std::ofstream out(aiff, std::ios::binary | std::ios::app);
        std::string text(bytes, 'a');
        for (uint32_t i = 0; i < bytes; ++i) text[i] = char('a' + i % 26);
        const std::string chunk =
            "ANNO" + big_endian32(bytes) + text + (bytes & 1 ? std::string(1, '\0') : "");
        for (int i = 0; i < count; ++i) out << chunk;
    }
    mend_aiff_form_size(aiff);
}

void add_overrunning_id3_chunk(const fs::path& aiff, const std::string& title,
                               const std::string& artist, uint32_t overrun) {
    std::string tag =
        id3_tag(id3_text_frame("TPE1", artist) + id3_text_frame("TALB", "Seed Album") +
                id3_text_frame("TYER", "1999") + id3_text_frame("TRCK", "4") +
                id3_text_frame("TCON", "Jazz"));
    if (tag.size() & 1) tag += '\0';
    std::string name = title;
    if (name.size() & 1) name += '\0';
    {
        std::ofstream out(aiff, std::ios::binary | std::ios::app);
        out << "NAME" << big_endian32(uint32_t(title.size())) << name;
        out << "ID3 " << big_endian32(uint32_t(tag.size()) + overrun) << tag;
    }
    mend_aiff_form_size(aiff);
}

}  // namespace zunavo::testing
