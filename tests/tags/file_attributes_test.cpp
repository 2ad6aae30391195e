// What a tag write keeps of the song file around its content: extended attributes, set-id bits,
// and no copy left lying beside a linked song's file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/file_read.h"
#include "platform/file_replacement.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/tag_file.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::optional<std::string> attribute(const fs::path& file, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (n < 0) return std::nullopt;
    value.resize(static_cast<size_t>(n));
    return value;
}

// An access list in the kernel's form: a header, then (tag, permissions, id) entries in order.
std::string access_list(uint32_t named_user) {
    std::string out;
    const auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    constexpr uint32_t kNoId = 0xFFFFFFFF;
    u32(2);  // version
    const std::tuple<uint16_t, uint16_t, uint32_t> entries[] = {
        {0x01, 6, kNoId},       // the owner: rw
        {0x02, 6, named_user},  // one more user: rw
        {0x04, 4, kNoId},       // the owning group: r
        {0x10, 6, kNoId},       // mask: rw
        {0x20, 4, kNoId},       // others: r
    };
    for (const auto& [tag, perm, id] : entries) u16(tag), u16(perm), u32(id);
    return out;
}

// The song's extended attributes reach its new file: user attributes and its access list. The
// test folder is under the system's temporary folder (ext4 or tmpfs as a rule).
TEST(TagWriteAttributes, ExtendedAttributesAreCarriedOver) {
    TempDir dir;
    const fs::path song = copy_plain(dir.path(), "song", "flac");
    const std::pair<const char*, std::string> set[] = {
        {"user.rating", "5"},
        {"user.origin", std::string("bought\0online", 13)},
        {"user.empty", ""},
    };
    for (const auto& [name, value] : set) {
        if (::setxattr(song.c_str(), name, value.data(), value.size(), 0) != 0) {
            if (errno == ENOTSUP)
                GTEST_SKIP() << "the test folder's file system keeps no user attributes";
            FAIL() << name << ": " << std::strerror(errno);
        }
    }
    const std::string acl = access_list(65534);
    const bool has_acl =
        ::setxattr(song.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const auto acl_before = attribute(song, "system.posix_acl_access");
    struct stat before {};
    ASSERT_EQ(::stat(song.c_str(), &before), 0);

    TagPatch patch;
    patch.title = "Kept";
    ASSERT_TRUE(write_file_tags(song, patch, {}));
    struct stat after {};
    ASSERT_EQ(::stat(song.c_str(), &after), 0);
    ASSERT_NE(after.st_ino, before.st_ino) << "the song was not replaced";
    EXPECT_EQ(read_file_tags(song)->fields.title, "Kept");
    for (const auto& [name, value] : set) EXPECT_EQ(attribute(song, name), value) << name;
    if (has_acl) {
        EXPECT_EQ(attribute(song, "system.posix_acl_access"), acl_before);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    }
}

// The set-user-ID and set-group-ID bits survive a write by a user who is not root: writing a
// file clears them for such a user. As root (which keeps them) the write runs in a child that
// becomes the user nobody, on a song that user owns.
TEST(TagWriteAttributes, SetIdBitsSurviveAnUnprivilegedWrite) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNoGroup = 65534;
    const fs::path folder = dir / "songs";
    fs::create_directory(folder);
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNoGroup), 0);
    }
    for (const mode_t mode : {02750, 04750, 06770}) {
        SCOPED_TRACE(fmt::format("mode {:o}", mode));
        const fs::path song = copy_plain(folder, "song", "mp3");
        if (root) ASSERT_EQ(::chown(song.c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(::chmod(song.c_str(), mode), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (root &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
                 ::setresuid(kNobody, kNobody, kNobody) != 0))
                ::_exit(3);
            TagPatch patch;
            patch.title = "Set-id";
            ::_exit(write_file_tags(song, patch, {}) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "this root may not become another user";
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file_tags(song)->fields.title, "Set-id");
        struct stat st {};
        ASSERT_EQ(::stat(song.c_str(), &st), 0);
        EXPECT_EQ(fmt::format("{:o}", st.st_mode & 07777), fmt::format("{:o}", mode));
        fs::remove(song);
    }
}

// A copy a crash left beside a linked song's file, outside the music folders where no scan's walk
// goes, is removed by the next write of the song; one that a writer still holds is not.
TEST(TagWriteAttributes, LeftoversBesideALinkedSongsFileGoAtItsNextWrite) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    const fs::path music = dir / "music";
    fs::create_directory(outside);
    fs::create_directory(music);
    const fs::path target = copy_plain(outside, "song", "mp3");
    const fs::path link = music / "song.mp3";
    fs::create_symlink(target, link);

    const fs::path stale = outside / ".zunavo-write-0123456789ab.tmp";
    write_file(stale, "left by a crash");
    const fs::path other = copy_plain(outside, "other", "mp3");
    auto source = ReadOnlyFile::open(other);
    ASSERT_TRUE(source);
    auto live = platform::FileReplacement::begin(other, source->fd());
    ASSERT_TRUE(live) << live.error().text();
    const fs::path unrelated = outside / ".zunavo-write-notours.tmp";
    write_file(unrelated, "someone else's");

    TagPatch patch;
    patch.title = "Through the link";
    ASSERT_TRUE(write_file_tags(link, patch, {}));
    EXPECT_EQ(read_file_tags(target)->fields.title, "Through the link");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live->temp_path())) << "a copy still being written was taken";
    EXPECT_TRUE(fs::exists(unrelated));
    ASSERT_TRUE(live->commit());
}

}  // namespace
}  // namespace zunavo
