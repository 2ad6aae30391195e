/*
 * Makes media files that are awkward or costly to read, and measures what a reading costs.
 * run_probe starts this same test program again for one test, passing an argument through the
 * environment; the child prints keys and values separated by tabs, and probe_line picks them out
 * of the captured output. The makers change a valid file in place: they patch sizes, nest or
 * repeat elements, and in several cases seek over a payload so that a large declared size costs
 * few written bytes. Sizes are kept consistent by hand, so appending and patching go together.
 */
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

// Strings, environment and argument list are made before the fork, so that the child has nothing
// to allocate between fork and execve. When the pipe or the fork fails, the run comes back with
// its fields as they were first made.
ProbeRun run_probe(const std::string& test_name, const std::string& arg) {
    ProbeRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    const std::string filter = "--gtest_filter=" + test_name;
    const std::string arg_env = "ZUNAVO_PROBE_ARG=" + arg;
    // Freed memory kept in the sanitizer's quarantine would count as memory the reading holds.
    std::string asan = "ASAN_OPTIONS=quarantine_size_mb=8";
    // Options already set are kept, joined on with a colon behind the quarantine size.
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
    std::vector<char*> env;
    // The two variables added below are left out of the copy, so that the child finds one value
    // for each and not an inherited one first.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "ZUNAVO_PROBE_ARG=", 17) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(arg_env.c_str()));
    env.push_back(asan.data());
    env.push_back(nullptr);
    // The link leads to the running executable, so the child runs the same build whatever the
    // working directory or the name it was started by.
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
    // The output is drained before the wait, since a child blocked on a full pipe would not end.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, where getrusage would add up all the children
    // reaped so far.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
    run.exited = WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
    run.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The line print_probe_peak writes in the child; 5 skips "PEAK" and its tab.
    if (const size_t at = run.out.find("PEAK\t"); at != std::string::npos)
        run.peak_rss_bytes = std::stoull(run.out.substr(at + 5));
    return run;
}

// VmHWM is the highest resident size so far, in units of 1024 bytes. It covers the process's whole
// life and does not fall again, so call this after the work to be measured.
void print_probe_peak() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::cout << "PEAK\t" << std::stoull(line.substr(6)) * 1024 << std::endl;
}

// The value on the first line that starts with `key` and a tab, or an empty string without one.
// Matching at a line's start keeps key "SIZE" from being found in "FILESIZE\t5".
std::string probe_line(const std::string& out, const std::string& key) {
    const std::string head = key + "\t";
    size_t at = 0;
    if (out.rfind(head, 0) != 0) {
        at = out.find("\n" + head);
        if (at == std::string::npos) return "";
        ++at;
    }
    const size_t from = at + head.size();
    // On a last line without a newline, npos less `from` still exceeds what is left, and substr
    // stops at the end.
    return out.substr(from, out.find('\n', from) - from);
}

// The count grows over the whole life of the process and includes reads answered from the page
// cache, so the cost of one step is the difference between two calls. Zero if the count cannot be
// read.
uint64_t process_bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

std::string probe_arg() {
    const char* a = std::getenv("ZUNAVO_PROBE_ARG");
    return a ? a : "";
}

namespace {

std::string big_endian32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Seven bits go in each byte, its top bit clear: 300 is 2 * 128 + 44, so the bytes are 0, 0, 2,
// 44. The value must stay below 2^28, as higher bits are dropped.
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
// The leading byte 3 names the text's encoding, UTF-8.
std::string id3_text_frame(const std::string& id, const std::string& text) {
    return id3_frame(id, std::string(1, '\3') + text);
}
// The tag's size counts the frames without the ten-byte header before them.
std::string id3_tag(const std::string& frames) {
    return std::string("ID3\3\0\0", 6) + syncsafe32(uint32_t(frames.size())) + frames;
}

}  // namespace

// Appends `depth` udta boxes, one inside the other, to the end of moov. Whatever follows moov's
// start is counted into its new size, so moov must be the file's last box; the media data before
// it then keeps its offsets.
void nest_mp4_boxes(const fs::path& m4a, int depth) {
    std::string b = read_file(m4a);
    size_t at = 0, moov = std::string::npos;
    while (at + 8 <= b.size()) {
        const uint32_t size = uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
                              uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
        if (b.compare(at + 4, 4, "moov") == 0) moov = at;
        // Sizes 0 and 1 have special meanings in MP4 and cannot be stepped over, so the walk ends
        // there, after the box's name has been looked at.
        if (size < 8) break;
        at += size;
    }
    if (moov == std::string::npos) throw std::runtime_error("no moov box");
    const std::string tail = b.substr(moov);
    // A level is a bare eight-byte header. At depth 3 the sizes are 24, 16 and 8, so that all
    // three boxes end at the same byte.
    std::string nest(size_t(depth) * 8, '\0');
    for (int i = 0; i < depth; ++i)
        nest.replace(size_t(i) * 8, 8, big_endian32(uint32_t((depth - i) * 8)) + "udta");
    const uint32_t moov_size = uint32_t(tail.size() + nest.size());
    if (moov + tail.size() != b.size()) throw std::runtime_error("moov does not end the file");
    b.replace(moov, 4, big_endian32(moov_size));
    write_whole(m4a, b + nest);
}

// Puts a new tag before the file's old content: a title, then one TXXX frame of `frame_bytes`,
// nearly all of it a hole. `frame_bytes` must exceed the four bytes written at its start, and the
// whole tag must fit a syncsafe size.
void put_huge_id3_frame(const fs::path& mp3, const std::string& title, uint64_t frame_bytes) {
    const std::string audio = read_file(mp3);
    const std::string title_frame = id3_text_frame("TIT2", title);
    const std::string head = std::string("TXXX") + big_endian32(uint32_t(frame_bytes)) +
                             std::string(2, '\0') + std::string(1, '\3') + "big";
    const uint64_t tag_size = title_frame.size() + 10 + frame_bytes;
    std::ofstream out(mp3, std::ios::binary | std::ios::trunc);
    out << "ID3" << '\3' << '\0' << '\0' << syncsafe32(uint32_t(tag_size)) << title_frame << head;
    // With title "Song" and 1000 frame bytes the tag size is 15 + 10 + 1000 = 1025. The tag's last
    // byte is then at 1034, and the audio starts at 1035.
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
        // The body size leaves out the frame's own ten-byte header but counts everything nested in
        // it. With depth 2 and the 18-byte inner title, the outer body is 2 * 28 + 18 - 10 = 64
        // bytes and the inner one 36.
        const size_t body = kLevel * size_t(depth - i) + inner.size() - 10;
        frames += "CHAP" + big_endian32(uint32_t(body)) + std::string(2, '\0') + "c" +
                  std::string(17, '\0');
    }
    frames += inner;
    write_whole(mp3, id3_tag(frames) + audio);
}

// Adds `count` pictures of `bytes` each behind the existing metadata blocks. `count` must be at
// least one, since the last picture carries the flag that ends the metadata, and `bytes` at least
// three for the written start. A `front` outside the range leaves no picture marked as front
// cover.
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
        // Type 1 is padding and is dropped. The masking clears the last-block flag, as pictures
        // still follow.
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
            // A block's length has 24 bits, so the 42 bytes of fields and the picture together
            // must stay under 16 MiB.
            const uint32_t len = uint32_t(body.size() + bytes);
            out << char((i + 1 == count ? 0x80 : 0) | 6) << char(len >> 16) << char(len >> 8)
                << char(len) << body << "\xFF\xD8" << char(i);
            // Skips the rest of the picture; the next write, a further block or the audio, turns
            // the gap into a hole that reads as zeros.
            out.seekp(std::streamoff(bytes - 3), std::ios::cur);
        }
        out << audio;
    }
    // The stream was closed at the end of its block, so the finished file is complete on the move.
    fs::rename(tmp, flac);
}

void grow_with_hole(const fs::path& file, uint64_t size) {
    fs::resize_file(file, size);
}

namespace {

// Opened for reading as well as writing, because opening for output alone would empty the file.
// Appending streams must be closed first, or the size would miss what they still buffer.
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
        // An odd text gets a zero byte that its size does not count: five letters make a 14-byte
        // chunk with size 5.
        const std::string chunk =
            "ANNO" + big_endian32(bytes) + text + (bytes & 1 ? std::string(1, '\0') : "");
        for (int i = 0; i < count; ++i) out << chunk;
    }
    mend_aiff_form_size(aiff);
}

// Appends a NAME chunk and, as the last one, an ID3 chunk whose declared size is `overrun` bytes
// more than what is written. The FORM size still matches the real file, so the two disagree about
// where the data ends.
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

namespace {

// The casts to uint8_t matter: a signed char of 0x80 or more would otherwise spread ones over the
// higher bytes. Four bytes must be there from `at` on.
uint32_t be32_at(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

// The box named `name` among those in [from, end), or npos.
size_t find_box(const std::string& b, size_t from, size_t end, const std::string& name) {
    for (size_t at = from; at + 8 <= end;) {
        const uint32_t size = be32_at(b, at);
        if (b.compare(at + 4, 4, name) == 0) return at;
        // A smaller size could not cover its own header, and zero would keep the loop in place for
        // ever.
        if (size < 8) break;
        at += size;
    }
    return std::string::npos;
}

// The offsets of the moov, udta, meta and ilst boxes of an ffmpeg M4A, each ending the file.
std::vector<size_t> item_list_path(const std::string& b) {
    std::vector<size_t> path;
    size_t from = 0, end = b.size();
    for (const char* name : {"moov", "udta", "meta", "ilst"}) {
        const size_t at = find_box(b, from, end, name);
        // Since all four boxes end with the file, bytes appended to it fall inside every one of
        // them once their sizes are raised.
        if (at == std::string::npos || at + be32_at(b, at) != b.size())
            throw std::runtime_error(std::string("no ") + name + " box ending the file");
        path.push_back(at);
        // The children of meta start after four more bytes, its version and flags.
        from = at + 8 + (std::string(name) == "meta" ? 4 : 0);
    }
    return path;
}

// Four bytes replace four, so the offsets in `boxes` stay valid throughout.
void grow_boxes(std::string& b, const std::vector<size_t>& boxes, uint64_t by) {
    for (size_t at : boxes) b.replace(at, 4, big_endian32(uint32_t(be32_at(b, at) + by)));
}

// Ogg's checksum takes the highest bit first, starts at zero and is not inverted at the end, so
// the usual zlib crc32 gives other values. The page's own checksum field must be zero while this
// runs.
uint32_t ogg_crc(const std::string& page) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (char c : page) crc = (crc << 8) ^ table[((crc >> 24) & 0xFF) ^ uint8_t(c)];
    return crc;
}

std::string le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

}  // namespace

// Adds an item to the end of ilst, its payload mostly a hole. For 1000 bytes the item's size is
// 1024 and that of its inner data box 1016. `name` must have four characters, and `bytes` must
// exceed the three written at the payload's start.
void add_mp4_item(const fs::path& m4a, const std::string& name, uint64_t bytes) {
    std::string b = read_file(m4a);
    const uint64_t item = 8 + 16 + bytes;
    // Comes before the appending, because item_list_path wants the boxes to end exactly at the end
    // of the file.
    grow_boxes(b, item_list_path(b), item);
    // The data type is 13 for a JPEG picture and 1 for UTF-8 text.
    const uint32_t type = name == "covr" ? 13 : 1;
    b += big_endian32(uint32_t(item)) + name + big_endian32(uint32_t(16 + bytes)) + "data" +
         big_endian32(type) + big_endian32(0) + "\xFF\xD8\xFF";
    std::ofstream out(m4a, std::ios::binary | std::ios::trunc);
    out << b;
    out.seekp(std::streamoff(b.size() + bytes - 3 - 1));
    out << 'x';  // the item's last byte; the rest of it is a hole
}

// The added boxes are empty, eight bytes of header, and lie directly in moov, so no other size
// changes. `name` must have four characters.
void add_mp4_boxes(const fs::path& m4a, const std::string& name, int count) {
    std::string b = read_file(m4a);
    const size_t moov = find_box(b, 0, b.size(), "moov");
    if (moov == std::string::npos || moov + be32_at(b, moov) != b.size())
        throw std::runtime_error("no moov box ending the file");
    grow_boxes(b, {moov}, uint64_t(count) * 8);
    b.reserve(b.size() + size_t(count) * 8);
    for (int i = 0; i < count; ++i) b += big_endian32(8) + name;
    write_whole(m4a, b);
}

// Adds a comment of `bytes` letters to an Ogg Vorbis or Opus file. The pages are taken apart into
// packets, the second packet is enlarged, the header packets get new pages, and the audio pages
// follow with new numbers and checksums.
void grow_ogg_comment(const fs::path& ogg, uint64_t bytes) {
    const std::string b = read_file(ogg);
    // The packets, in order; the comment packet is the second.
    std::vector<std::string> packets(1);
    std::vector<std::string> headers;
    for (size_t at = 0; at + 27 <= b.size();) {
        if (b.compare(at, 4, "OggS") != 0) throw std::runtime_error("not an Ogg page");
        const size_t segments = uint8_t(b[at + 26]);
        size_t data = at + 27 + segments;
        headers.push_back(b.substr(at, 27));
        for (size_t i = 0; i < segments; ++i) {
            const size_t lacing = uint8_t(b[at + 27 + i]);
            packets.back() += b.substr(data, lacing);
            data += lacing;
            // A lacing value of 255 says that the packet goes on, and a smaller one ends it: 600
            // bytes are laced 255, 255, 90, and 510 bytes 255, 255, 0.
            if (lacing < 255) packets.emplace_back();
        }
        at = data;
    }
    // A new entry is opened as soon as a packet ends, so three entries mean two finished packets.
    if (packets.size() < 3) throw std::runtime_error("no comment packet");
    // The comment: its count is after the codec's magic and the vendor string.
    std::string& comment = packets[1];
    // Vorbis has a type byte and "vorbis" here, seven bytes; whatever is not OpusTags is taken for
    // it.
    const size_t magic = comment.compare(0, 8, "OpusTags") == 0 ? 8 : 7;
    const uint32_t vendor = uint8_t(comment[magic]) | uint32_t(uint8_t(comment[magic + 1])) << 8 |
                            uint32_t(uint8_t(comment[magic + 2])) << 16 |
                            uint32_t(uint8_t(comment[magic + 3])) << 24;
    const size_t count_at = magic + 4 + vendor;
    const uint32_t count = uint8_t(comment[count_at]) | uint32_t(uint8_t(comment[count_at + 1]))
                                                            << 8;
    const size_t end = magic == 7 ? comment.size() - 1 : comment.size();  // Vorbis: framing bit
    std::string added = "COMMENT=" + std::string(bytes, 'c');
    comment.replace(count_at, 4, le32(count + 1));
    comment.insert(end, le32(uint32_t(added.size())) + added);
    // Laid out again: the header packets (Vorbis has three, Opus two) on pages of their own,
    // then the audio pages as they were.
    const size_t header_packets = magic == 7 ? 3 : 2;
    // The first page's stream serial number goes on the new pages, so that they belong to the same
    // stream as the audio.
    const std::string serial = headers[0].substr(14, 4);
    std::ofstream out(ogg, std::ios::binary | std::ios::trunc);
    uint32_t sequence = 0;
    const auto page = [&](uint8_t flags, const std::string& granule, const std::string& lacing,
                          const std::string& body) {
        std::string p = "OggS" + std::string(1, '\0') + char(flags) + granule + serial +
                        le32(sequence++) + le32(0) + char(lacing.size()) + lacing + body;
        // The checksum covers the whole page with its own field, at byte 22, still zero, so it is
        // filled in last.
        p.replace(22, 4, le32(ogg_crc(p)));
        out << p;
    };
    const std::string zero_granule(8, '\0');
    for (size_t n = 0; n < header_packets; ++n) {
        const std::string& packet = packets[n];
        size_t at = 0;
        bool continued = false;
        do {
            std::string lacing;
            size_t body = 0;
            // A page holds at most 255 segments, or 65025 bytes. A packet of just that length
            // fills one page with values of 255 and needs a second page with a single 0 to end it.
            while (lacing.size() < 255) {
                const size_t left = packet.size() - at - body;
                const size_t seg = std::min<size_t>(left, 255);
                lacing += char(seg);
                body += seg;
                if (seg < 255) break;
            }
            // Flag 1 marks a page that continues a packet, flag 2 the first page of the stream.
            page(uint8_t((continued ? 1 : 0) | (n == 0 ? 2 : 0)), zero_granule, lacing,
                 packet.substr(at, body));
            at += body;
            continued = true;
            if (uint8_t(lacing.back()) < 255) break;
        } while (true);
    }
    // The audio pages as they were, renumbered.
    size_t at = 0;
    for (size_t skipped = 0; at + 27 <= b.size();) {
        const size_t segments = uint8_t(b[at + 26]);
        size_t len = 27 + segments;
        for (size_t i = 0; i < segments; ++i) len += uint8_t(b[at + 27 + i]);
        // Pages up to the one that ends the last header packet hold only header packets.
        size_t ended = 0;
        for (size_t i = 0; i < segments; ++i) ended += uint8_t(b[at + 27 + i]) < 255;
        if (skipped < header_packets) {
            skipped += ended;
            // Pages are dropped or kept whole, so a page that ends an audio packet along with the
            // headers cannot be handled.
            if (skipped > header_packets) throw std::runtime_error("audio on a header page");
            at += len;
            continue;
        }
        std::string p = b.substr(at, len);
        // The enlarged comment may take more pages than before, so the numbering runs on from the
        // new header pages; the checksum covers the number and has to be made again.
        p.replace(18, 4, le32(sequence++));
        p.replace(22, 4, le32(0));
        p.replace(22, 4, le32(ogg_crc(p)));
        out << p;
        at += len;
    }
}

// These zeros are really written, not left as a hole, in blocks of 1 MiB so that memory use does
// not grow with `bytes`.
void append_written_zeros(const fs::path& mp3, uint64_t bytes) {
    std::ofstream out(mp3, std::ios::binary | std::ios::app);
    const std::string block(1 << 20, '\0');
    for (uint64_t left = bytes; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
}

// Every chapter carries its own full copy of the picture, so the tag grows by about `count` times
// `picture` bytes and must stay below the 2^28 limit of its size field.
void put_illustrated_chapters(const fs::path& mp3, const std::string& title,
                              const std::string& album, int count, uint32_t picture) {
    const std::string audio = read_file(mp3);
    std::string frames = id3_text_frame("TIT2", title);
    std::string art(picture, 'p');
    art.replace(0, 3, "\xFF\xD8\xFF");
    // Encoding byte, MIME type and its end, picture type 3 for the front cover, an empty
    // description, then the data.
    const std::string apic =
        id3_frame("APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + '\3' +
                              std::string(1, '\0') + art);
    for (int i = 0; i < count; ++i) {
        const std::string id = "ch" + std::to_string(i);
        // Times are in milliseconds: chapter 2 runs from 2000 to 3000. The two offsets of all ones
        // say that the times are to be used instead.
        const std::string body = id + std::string(1, '\0') + big_endian32(uint32_t(i) * 1000) +
                                 big_endian32(uint32_t(i + 1) * 1000) + big_endian32(0xFFFFFFFF) +
                                 big_endian32(0xFFFFFFFF) +
                                 id3_text_frame("TIT2", "Chapter " + std::to_string(i)) + apic;
        frames += id3_frame("CHAP", body);
    }
    // The album comes after the chapters, so a reader has to get past all of them to find it.
    frames += id3_text_frame("TALB", album);
    write_whole(mp3, id3_tag(frames) + audio);
}

}  // namespace zunavo::testing
