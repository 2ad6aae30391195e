#pragma once

#include <taglib/tiostream.h>

#include "core/file_read.h"

namespace zunavo {

// TagLib's view of a file opened through ReadOnlyFile: read-only (opening for writing would
// report a change to our own folder watcher, and tag readers never write), and already known
// to be a regular file. The name keeps the file's path, so that TagLib still picks the format
// by its extension.
class ReadOnlyTagStream : public TagLib::IOStream {
  public:
    explicit ReadOnlyTagStream(ReadOnlyFile file) : file_(std::move(file)) {}

    TagLib::FileName name() const override { return file_.path().c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override;
    void truncate(long) override {}

  private:
    ReadOnlyFile file_;
    long position_ = 0;
};

}  // namespace zunavo
