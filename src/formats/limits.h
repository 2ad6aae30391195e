#pragma once

#include <cstddef>
#include <cstdint>

// What one file may make any reader of it do: how far a walk looks, how many structures it
// follows and how many bytes it keeps. Every walker of a container (the scan's length walks, the
// tag view, the change walk) takes its bounds from here, so that a file one of them refuses is
// not one another reads without bound.
namespace zunavo::formats::limits {

// ---- Structures ----------------------------------------------------------------------------

// Nesting of MP4 boxes followed (real files nest fewer than ten).
inline constexpr int kMaxBoxDepth = 32;
// Boxes, chunks, frames, pages or blocks followed in one file's metadata.
inline constexpr size_t kMaxStructures = 65536;
// Top-level MP4 boxes passed before the index is given up for.
inline constexpr int kMaxTopBoxes = 1024;
// An MP4 index (its moov box) read into memory whole: a day of 44.1 kHz AAC takes a few MB.
inline constexpr uint64_t kMaxIndexBytes = uint64_t{64} << 20;
// Ogg streams followed at once: no real file plays more.
inline constexpr size_t kMaxOggStreams = 256;

// ---- Bytes kept ----------------------------------------------------------------------------

// One picture kept (the largest cover stored).
inline constexpr uint64_t kMaxPicture = uint64_t{32} << 20;
// All pictures kept of one file.
inline constexpr uint64_t kMaxPictures = uint64_t{48} << 20;
// Text (every frame, comment or item that is not a picture) kept of one file: as much as a FLAC
// file's comment block can hold, so that what the editor writes reads back whole.
inline constexpr uint64_t kMaxText = uint64_t{16} << 20;
// A chunk or block read whole to learn the audio format.
inline constexpr uint64_t kMaxFormatChunk = uint64_t{64} << 10;

// ---- How far a walk looks ------------------------------------------------------------------

// From where its search starts, how far a stream's first MPEG audio or ADTS frame is looked for.
inline constexpr uint64_t kFirstFrameSearch = 64 * 1024;
// What of an ADTS file's start and end is searched for tags.
inline constexpr uint64_t kAdtsEdge = uint64_t{64} << 10;
// How far back from a file's end its last whole Ogg page or FLAC frame is looked for: an Ogg page
// is at most 65,307 bytes, so this passes a few damaged ones.
inline constexpr uint64_t kOggTailSearch = 256 * 1024;
inline constexpr uint64_t kFlacTailSearch = 1024 * 1024;

// ---- Zeros and holes -----------------------------------------------------------------------

// A run of zeros at least this long ends a file's sound; a shorter one may be sound (a quiet
// frame's last bytes).
inline constexpr uint64_t kLongZeros = uint64_t{1} << 20;
// Bytes after the start of a long run of zeros that a reader still looks at: more than the
// longest frame of any stream read, whose last bytes may be zeros.
inline constexpr uint64_t kZerosKept = 16 * 1024;

// ---- Reading -------------------------------------------------------------------------------

// What a walk reads at a time, and how much before the asked place it keeps: more than two MPEG
// frames of any kind, so that a look at a frame's successors and a step back stay in one read.
inline constexpr size_t kWindowBytes = 256 * 1024;
inline constexpr size_t kWindowBack = 16 * 1024;

}  // namespace zunavo::formats::limits
