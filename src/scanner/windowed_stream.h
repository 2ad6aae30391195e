#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "scanner/song_file.h"
#include "tags/file_stream.h"

namespace zunavo::scanner {

// TagLib's read-only view of a SongFile that serves small reads from a window of the file read
// at once. TagLib looks for MPEG audio frames by reading each candidate header, a few bytes at a
// time, anywhere in the file: in bytes that hold many candidates (a file of other data, or made
// to look like frames), one system call each would cost seconds. The file must outlive the
// stream.
class WindowedSongFileStream final : public ReadOnlyFdTagStream {
  public:
    explicit WindowedSongFileStream(SongFile& file)
        : ReadOnlyFdTagStream(file.path()), file_(file) {}

    long length() override { return static_cast<long>(file_.size()); }

  private:
    static constexpr size_t kWindow = 64 * 1024;
    static constexpr size_t kSmallRead = 4096;

    int fd() const override { return file_.file().fd(); }
    size_t read_at(uint64_t pos, uint8_t* out, size_t n) override;

    SongFile& file_;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t base_ = 0;
    size_t held_ = 0;
};

}  // namespace zunavo::scanner
