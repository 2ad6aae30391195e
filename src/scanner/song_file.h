#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/file_read.h"
#include "formats/byte_window.h"
#include "tags/file_stream.h"

namespace zunavo::scanner {

// A song file opened once for reading its tags. A tag parser asks for many small pieces, most
// near the start of the file (headers, tags, the first audio frame) or near its end (a tag
// written there, the last frame or page); each would cost a system call. So the first
// kHeadBytes (all of a small file) are read at opening and the last kTailBytes on first use,
// each in one read, and only other ranges are read from the file as asked.
class SongFile {
  public:
    static constexpr size_t kHeadBytes = 64 * 1024;
    static constexpr size_t kTailBytes = 16 * 1024;

    // Fails as ReadOnlyFile::open does.
    static Result<SongFile> open(const std::string& path);
    // Where the part read at once from the end starts, in a file of `size` bytes whose first
    // `head` bytes are held already.
    static uint64_t tail_start(uint64_t size, uint64_t head);

    SongFile(SongFile&&) noexcept = default;
    SongFile& operator=(SongFile&&) noexcept = default;
    // Leaves its buffers to the next song file this thread opens.
    ~SongFile();

    const ReadOnlyFile& file() const { return file_; }
    const std::string& path() const { return file_.path(); }
    // The size when it was opened.
    uint64_t size() const { return file_.size(); }

    // Copies up to `n` bytes from `pos`; the number copied, fewer at the file's end (as of its
    // opening) or when the file cannot be read.
    size_t read(uint64_t pos, uint8_t* out, size_t n);
    // True when all `n` bytes from `pos` were copied.
    bool read_exact(uint64_t pos, uint8_t* out, size_t n) { return read(pos, out, n) == n; }
    // Where the file's sound ends: before a long run of zeros at its end (a download whose
    // space was reserved and only partly written), else at its size. Found once.
    uint64_t sound_end();

  private:
    explicit SongFile(ReadOnlyFile file) : file_(std::move(file)) {}
    // Reads the range straight from the file.
    size_t read_file(uint64_t pos, uint8_t* out, size_t n) const;

    ReadOnlyFile file_;
    // Each of kHeadBytes and kTailBytes, whatever the file's size, so that they can be reused.
    std::unique_ptr<uint8_t[]> head_;  // bytes [0, head_size_)
    size_t head_size_ = 0;
    std::unique_ptr<uint8_t[]> tail_;  // bytes [tail_start_, tail_start_ + tail_size_) once read
    uint64_t tail_start_ = 0;
    size_t tail_size_ = 0;
    bool tail_read_ = false;
    std::optional<uint64_t> sound_end_;
};

// TagLib's read-only view of a SongFile. The file must outlive the stream.
class SongFileStream final : public ReadOnlyFdTagStream {
  public:
    explicit SongFileStream(SongFile& file) : ReadOnlyFdTagStream(file.path()), file_(file) {}

    long length() override { return static_cast<long>(file_.size()); }

  private:
    int fd() const override { return file_.file().fd(); }
    size_t read_at(uint64_t pos, uint8_t* out, size_t n) override {
        return file_.read(pos, out, n);
    }
    SongFile& file_;
};

// A song file as the walkers of its containers read it: through its held first and last bytes,
// holes found with SEEK_DATA; its first `size` bytes (all of it by default). The file must
// outlive the source.
class SongFileSource final : public formats::ByteSource {
  public:
    explicit SongFileSource(SongFile& file) : SongFileSource(file, file.size()) {}
    SongFileSource(SongFile& file, uint64_t size)
        : file_(file), size_(std::min(size, file.size())) {}
    uint64_t size() const override { return size_; }
    size_t read(uint64_t pos, uint8_t* out, size_t n) override {
        if (pos >= size_) return 0;
        return file_.read(pos, out, static_cast<size_t>(std::min<uint64_t>(n, size_ - pos)));
    }
    uint64_t next_data(uint64_t pos) override {
        return formats::next_data_in(file_.file().fd(), pos, size_);
    }

  private:
    SongFile& file_;
    uint64_t size_;
};

}  // namespace zunavo::scanner
