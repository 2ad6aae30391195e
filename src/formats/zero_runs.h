#pragma once

#include <cstdint>

// Zeros at a file's end: a download client reserves a file's whole size at once, and what it has
// not written yet reads as zeros, whether the file system keeps it as a hole or as data. Every
// reader of a file's sound (the length walk, the tag view, the change walk) steps over it here,
// the same way.
namespace zunavo::formats {

// A run of zeros at least this long ends a file's sound; a shorter one may be sound (a quiet
// frame's last bytes).
inline constexpr uint64_t kLongZeros = uint64_t{1} << 20;
// Bytes after the start of a long run of zeros that a reader still looks at: more than the
// longest frame of any stream we read, whose last bytes may be zeros.
inline constexpr uint64_t kZerosKept = 16 * 1024;

// Where the run of zero bytes that ends the first `size` bytes of the open file `fd` begins;
// `size` when its last byte is not zero. Holes are stepped over by the file system's word
// (SEEK_DATA and SEEK_HOLE), data a block at a time; the time is that of reading the zeros
// stored as data. A read error counts as data.
uint64_t trailing_zeros_start(int fd, uint64_t size);

// Where a reader of the first `size` bytes of `fd` takes the sound to end: just past the start
// of a long run of zeros that ends them (kLongZeros, kZerosKept), else `size`.
uint64_t sound_end(int fd, uint64_t size);

}  // namespace zunavo::formats
