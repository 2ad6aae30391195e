#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/file_replacement.h"
#include "tags/tag_records.h"

namespace zunavo {

// A file's tags and the bytes of its front cover (else its first picture).
struct FileTags {
    TagFields fields;
    std::optional<std::string> cover;
};

// What a write does to the pictures: what the patch asks, or put a stored cover back.
struct CoverInstruction {
    enum class Kind { FollowPatch, RemoveFront, SetBytes };
    Kind kind = Kind::FollowPatch;
    std::string bytes;  // for SetBytes

    static CoverInstruction follow_patch() { return {}; }
    static CoverInstruction remove_front() { return {Kind::RemoveFront, {}}; }
    static CoverInstruction set_bytes(std::string b) { return {Kind::SetBytes, std::move(b)}; }
};

// The largest cover image a patch may name.
inline constexpr size_t kMaxCoverImageBytes = size_t{32} << 20;

// Reads the tag of the format's main kind (ID3v2, MP4 items, Vorbis comments, APE), else the
// file's first tag of any kind. Opens the file read-only. Fails with "Can't read tags: {}".
Result<FileTags> read_file_tags(const std::string& path);

// Called with the identity the song's file will have once its changed copy replaces it, just
// before it does; a failure leaves the song as it was and is the write's failure.
using BeforeReplace = std::function<Status(const platform::FileIdentity& replacement)>;

// Applies the patch to the tag of the format's main kind (adding one when missing) and saves
// only that tag, in place: other tags of the file are left as they are, and an ID3v2 tag keeps
// its version. Nothing is saved when any step fails. `before_replace` is not called when the
// file needed no change.
Status write_file_tags(const std::string& path, const TagPatch& patch,
                       const CoverInstruction& cover, const BeforeReplace& before_replace = {});

// The MIME type told from an image's first bytes (PNG, GIF, BMP, else JPEG).
std::string image_mime_type(std::string_view bytes);

}  // namespace zunavo
