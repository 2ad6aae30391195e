#include "tags/file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zunavo {

TagLib::ByteVector ReadOnlyTagStream::readBlock(unsigned long length) {
    // Never more than is left: TagLib asks for whole tag sizes read from the file's own bytes.
    const long end = this->length();
    const unsigned long left = position_ < end ? static_cast<unsigned long>(end - position_) : 0;
    TagLib::ByteVector block(static_cast<unsigned int>(std::min(length, left)));
    size_t used = 0;
    while (used < block.size()) {
        const ssize_t n = ::pread(file_.fd(), block.data() + used, block.size() - used,
                                  static_cast<off_t>(position_) + static_cast<off_t>(used));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    block.resize(static_cast<unsigned int>(used));
    position_ += static_cast<long>(used);
    return block;
}

void ReadOnlyTagStream::seek(long offset, Position p) {
    long base = 0;
    if (p == Current) base = position_;
    if (p == End) base = length();
    position_ = std::max(0L, base + offset);
}

long ReadOnlyTagStream::length() {
    struct stat st {};
    if (::fstat(file_.fd(), &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

}  // namespace zunavo
