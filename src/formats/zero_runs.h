#pragma once

#include <cstdint>

#include "formats/limits.h"

// Zeros at a file's end: a download client reserves a file's whole size at once, and what it has
// not written yet reads as zeros, whether the file system keeps it as a hole or as data. Every
// reader of a file's sound (the length walk, the tag view, the change walk) steps over it here,
// the same way.
namespace zunavo::formats {

// How long a run of zeros ends the sound, and how much of it is still looked at (limits.h).
inline constexpr uint64_t kLongZeros = limits::kLongZeros;
inline constexpr uint64_t kZerosKept = limits::kZerosKept;

// Where the run of zero bytes that ends the first `size` bytes of the open file `fd` begins;
// `size` when its last byte is not zero. Holes are stepped over by the file system's word
// (SEEK_DATA and SEEK_HOLE), data a block at a time; the time is that of reading the zeros
// stored as data. A read error counts as data.
uint64_t trailing_zeros_start(int fd, uint64_t size);

// Where a reader of the first `size` bytes of `fd` takes the sound to end: just past the start
// of a long run of zeros that ends them (kLongZeros, kZerosKept), else `size`.
uint64_t sound_end(int fd, uint64_t size);

}  // namespace zunavo::formats
