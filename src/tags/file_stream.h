#pragma once

#include <taglib/tiostream.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "core/file_read.h"
#include "platform/file_replacement.h"
#include "tags/tag_view.h"

namespace zunavo {

// TagLib's view of a file through a descriptor. The name is the song's path, so that TagLib
// picks the format by its extension whatever file the descriptor holds.
class FdTagStream : public TagLib::IOStream {
  public:
    explicit FdTagStream(std::string name) : name_(std::move(name)) {}

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override;

    // What TagLib is shown of the file from now on (survey_file): reads stop at hidden ranges,
    // and moved and patched bytes read as moved and patched.
    void set_view(TagView view) { view_ = std::move(view); }
    const TagView& view() const { return view_; }

  protected:
    virtual int fd() const = 0;
    // Copies up to `n` bytes from `pos` for readBlock; the number copied. From the descriptor,
    // unless a stream holds the bytes otherwise.
    virtual size_t read_at(uint64_t pos, uint8_t* out, size_t n) {
        return pread_full(fd(), pos, out, n);
    }
    long position_ = 0;

  private:
    // Puts the moved bytes of the view (TagView::Moved) into the `n` bytes read from `pos`.
    void show_moved(uint64_t pos, uint8_t* data, size_t n);

    std::string name_;
    TagView view_;
};

// A descriptor's view that TagLib only reads: it reports itself read-only and every change
// does nothing.
class ReadOnlyFdTagStream : public FdTagStream {
  public:
    using FdTagStream::FdTagStream;

    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    void truncate(long) override {}
};

// A file opened through ReadOnlyFile, read-only (opening for writing would report a change to
// our own folder watcher, and tag readers never write), and already known to be a regular file.
class ReadOnlyTagStream final : public ReadOnlyFdTagStream {
  public:
    explicit ReadOnlyTagStream(ReadOnlyFile file)
        : ReadOnlyFdTagStream(file.path()), file_(std::move(file)) {}
    // `name` stands for the file's path when the descriptor holds another file (a new copy).
    ReadOnlyTagStream(ReadOnlyFile file, std::string name)
        : ReadOnlyFdTagStream(std::move(name)), file_(std::move(file)) {}

    // The size when the file was opened: TagLib asks for it at nearly every step, and a scan
    // reads tens of thousands of files.
    long length() override { return static_cast<long>(file_.size()); }

  private:
    int fd() const override { return file_.fd(); }
    ReadOnlyFile file_;
};

// A song file that TagLib is to change, never written itself: reads come from the file until
// TagLib makes its first change; then its content is copied beside it (FileReplacement) and every
// read and change goes to the copy, which the caller checks and commits. After a change fails
// (a full disk) nothing more is changed and error() tells why.
class ReplacingTagStream final : public FdTagStream {
  public:
    // `file` is the song, opened at `target` (symbolic links resolved); `writable` tells whether
    // the user may change it (readOnly() answers the opposite, and TagLib then refuses to save).
    ReplacingTagStream(ReadOnlyFile file, std::string target, bool writable)
        : FdTagStream(target),
          file_(std::move(file)),
          target_(std::move(target)),
          writable_(writable) {}

    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start,
                unsigned long replace) override;
    void removeBlock(unsigned long start, unsigned long length) override;
    bool readOnly() const override { return !writable_; }
    void truncate(long length) override;

    const std::optional<AppError>& error() const { return error_; }
    // The changed copy; nothing while TagLib has changed nothing.
    platform::FileReplacement* replacement() { return copy_ ? &*copy_ : nullptr; }

  private:
    int fd() const override { return copy_ ? copy_->fd() : file_.fd(); }
    // Makes the copy on the first change; false once anything failed.
    bool ready();
    bool fail(int errnum);
    bool put(const char* data, size_t size, long at);
    bool shift_tail(long from, long by);

    ReadOnlyFile file_;
    std::string target_;
    bool writable_;
    std::optional<platform::FileReplacement> copy_;
    std::optional<AppError> error_;
};

}  // namespace zunavo
