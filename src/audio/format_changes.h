#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zunavo {

// Whether the audio of the file changes its channels or sample rate partway: MPEG audio whose
// frames change layer, rate or between mono and stereo (recordings joined end to end), or an Ogg
// file of several streams one after another (a chain) whose channels or rate differ. The web
// view stops at such a change, so these files play from a copy in one format.
enum class StreamKind { Mpeg, Ogg };

// Where the walk reads: a file, or a stand-in in tests.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies up to `n` bytes at `pos` into `out`; the number copied, fewer at the end or on a
    // read error.
    virtual size_t read(uint64_t pos, uint8_t* out, size_t n) = 0;
    // Where data (not a hole) next starts at or after `pos`: `pos` itself when that cannot be
    // told, size() when only holes follow.
    virtual uint64_t next_data(uint64_t pos) { return pos; }
};

// A file read through its descriptor: holes found with SEEK_DATA, and space reserved but never
// written (unwritten extents) with FIEMAP, both stepped over without a read.
class FdSource final : public ByteSource {
  public:
    FdSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t pos, uint8_t* out, size_t n) override;
    uint64_t next_data(uint64_t pos) override;

  private:
    int fd_;
    uint64_t size_;
};

// The walk reads the file once, in time linear in what it reads: frames are followed by their
// lengths, and junk, zeros (a reserved download's unwritten space, whatever the file system says
// of it) and holes are stepped over a block at a time. Where the first MPEG frame carries a
// Xing/Info or VBRI header, the bytes it counts are one encoder's stream: only their last frames
// are looked at, and the walk goes on after them. A source that cannot be read, or is of neither
// kind, has no change. `window_bytes` (64 KB at least) is read at a time.
bool stream_format_changes(ByteSource& source, StreamKind kind, size_t window_bytes);
bool stream_format_changes(const std::string& path, StreamKind kind);

// The highest sample rate and the most channels among the parts of the source, by the same walk
// carried to the end: the format in which a copy keeps every part at its quality. Nothing when
// no part is found.
struct StreamFormat {
    uint32_t sample_rate = 0;
    unsigned channels = 0;
};
std::optional<StreamFormat> richest_stream_format(ByteSource& source, StreamKind kind);

// Where each link of an Ogg chain begins: the first of each run of pages that begin streams.
std::vector<uint64_t> ogg_chain_links(ByteSource& source);

}  // namespace zunavo
