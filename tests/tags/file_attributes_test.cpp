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
#include <optional>
#include <string>
#include <vector>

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

// One entry of an access list: its tag (0x01 the owner, 0x02 a named user, 0x04 the owning group,
// 0x08 a named group, 0x10 the mask, 0x20 others), its permissions (r 4, w 2, x 1) and the user or
// group it names.
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id = 0xFFFFFFFF;
};

// An access list in the kernel's form: a header, then the entries in order.
std::string acl_value(std::initializer_list<AclEntry> entries) {
    std::string out;
    const auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(2);  // version
    for (const auto& e : entries) u16(e.tag), u16(e.perm), u32(e.id);
    return out;
}

// Owner rw, one more user rw, the owning group r, others r.
std::string access_list(uint32_t named_user) {
    return acl_value({{0x01, 6}, {0x02, 6, named_user}, {0x04, 4}, {0x10, 6}, {0x20, 4}});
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

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Who a child process becomes before it writes: its user, its group and its other groups.
struct Writer {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// How a write in a child process ended.
enum class ChildWrite { Written, Failed, NotBecome, Lost };

// Writes `title` into the song from a child process that first becomes `as`, when given.
ChildWrite write_title_as(const fs::path& song, const std::string& title,
                          const std::optional<Writer>& as) {
    TagPatch patch;
    patch.title = title;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as && (::setgroups(as->groups.size(), as->groups.data()) != 0 ||
                   ::setresgid(as->gid, as->gid, as->gid) != 0 ||
                   ::setresuid(as->uid, as->uid, as->uid) != 0))
            ::_exit(3);
        ::_exit(write_file_tags(song, patch, {}) ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ChildWrite::Lost;
    switch (WEXITSTATUS(status)) {
        case 0:
            return ChildWrite::Written;
        case 1:
            return ChildWrite::Failed;
        case 3:
            return ChildWrite::NotBecome;
        default:
            return ChildWrite::Lost;
    }
}

std::string mode_text(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::strerror(errno);
    return fmt::format("{:o}", st.st_mode & 07777);
}

// The set-user-ID and set-group-ID bits survive a write by a user who is not root: writing a
// file clears them for such a user. As root (which keeps them) the write runs in a child that
// becomes the user nobody, on a song that user owns.
TEST(TagWriteAttributes, SetIdBitsSurviveAnUnprivilegedWrite) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    const fs::path folder = dir / "songs";
    fs::create_directory(folder);
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNoGroup), 0);
    }
    std::optional<Writer> writer;
    if (root) writer = Writer{kNobody, kNoGroup, {}};
    for (const mode_t mode : {02750, 04750, 06770}) {
        SCOPED_TRACE(fmt::format("mode {:o}", mode));
        const fs::path song = copy_plain(folder, "song", "mp3");
        if (root) ASSERT_EQ(::chown(song.c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(::chmod(song.c_str(), mode), 0);
        const ChildWrite ended = write_title_as(song, "Set-id", writer);
        if (ended == ChildWrite::NotBecome) GTEST_SKIP() << "this root may not become another user";
        ASSERT_EQ(ended, ChildWrite::Written);
        EXPECT_EQ(read_file_tags(song)->fields.title, "Set-id");
        EXPECT_EQ(mode_text(song), fmt::format("{:o}", mode));
        fs::remove(song);
    }
}

// A user who is not the song's owner writes it, in a shared folder. Only root may give a file away,
// so the new file is the writer's own; but a member of the song's group may give it that group, and
// does, so that the owner and the other members can still write their song. A writer outside the
// group keeps its own.
TEST(TagWriteAttributes, AWriteByAnotherUserKeepsTheSongsGroupWhereItMay) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a song of another user";
    constexpr uid_t kOwner = 1500;
    constexpr gid_t kShared = 3000;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const fs::path folder = dir / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kOwner, kShared), 0);

    // No set-group-ID bit on the folder: a file made in it takes its maker's group.
    struct Case {
        mode_t folder_mode;
        const char* ext;
        mode_t mode;
        std::vector<gid_t> writer_groups;
        gid_t group_after;
    };
    const Case cases[] = {
        {0775, "mp3", 0664, {kShared}, kShared},
        {0775, "flac", 02775, {kShared}, kShared},
        {0777, "mp3", 0666, {}, kNoGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} mode {:o}, writer in {} groups", c.ext, c.mode,
                                 c.writer_groups.size()));
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        const fs::path song = copy_plain(folder, "song", c.ext);
        ASSERT_EQ(::chown(song.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(::chmod(song.c_str(), c.mode), 0);
        const ChildWrite ended =
            write_title_as(song, "By another user", Writer{kNobody, kNoGroup, c.writer_groups});
        if (ended == ChildWrite::NotBecome) GTEST_SKIP() << "this root may not become another user";
        ASSERT_EQ(ended, ChildWrite::Written);
        EXPECT_EQ(read_file_tags(song)->fields.title, "By another user");
        struct stat st {};
        ASSERT_EQ(::stat(song.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, c.group_after);
        EXPECT_EQ(mode_text(song), fmt::format("{:o}", c.mode));
        fs::remove(song);
    }
}

// A folder's default access list is for the files made in it, not for the songs written there:
// through a write a song keeps exactly its own permissions, its mode and its own access list or
// none. As root the write runs as the songs' owner, a user without the privileges root has over
// files.
TEST(TagWriteAttributes, AFoldersDefaultAccessListDoesNotReachAWrittenSong) {
    constexpr uint32_t kOtherUser = 1500;
    constexpr uint32_t kOtherGroup = 3000;
    TempDir dir;
    const bool root = ::geteuid() == 0;
    const fs::path folder = dir / "shared";
    fs::create_directory(folder);
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNoGroup), 0);
    }
    // Another user may read and write whatever is made in the folder.
    const std::string folder_default =
        acl_value({{0x01, 7}, {0x02, 6, kOtherUser}, {0x04, 5}, {0x10, 7}, {0x20, 5}});
    if (::setxattr(folder.c_str(), "system.posix_acl_default", folder_default.data(),
                   folder_default.size(), 0) != 0) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP)
            GTEST_SKIP() << "the test folder's file system keeps no access lists";
        FAIL() << std::strerror(errno);
    }
    // The song's own: another group may read it.
    const std::string own =
        acl_value({{0x01, 6}, {0x04, 0}, {0x08, 4, kOtherGroup}, {0x10, 4}, {0x20, 0}});
    std::optional<Writer> writer;
    if (root) writer = Writer{kNobody, kNoGroup, {}};

    struct Case {
        mode_t mode;
        std::optional<std::string> acl;
    };
    const Case cases[] = {{0600, {}}, {0640, {}}, {06750, {}}, {0640, own}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("mode {:o}{}", c.mode, c.acl ? " with its own list" : ""));
        // Made outside the folder and moved in, so that it starts without the folder's list.
        const fs::path made = copy_plain(dir.path(), "song", "flac");
        if (root) ASSERT_EQ(::chown(made.c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(::chmod(made.c_str(), c.mode), 0);
        if (c.acl)
            ASSERT_EQ(::setxattr(made.c_str(), "system.posix_acl_access", c.acl->data(),
                                 c.acl->size(), 0),
                      0)
                << std::strerror(errno);
        const fs::path song = folder / "song.flac";
        fs::rename(made, song);
        ASSERT_EQ(attribute(song, "system.posix_acl_access"), c.acl);
        ASSERT_EQ(mode_text(song), fmt::format("{:o}", c.mode));

        const ChildWrite ended = write_title_as(song, "Private", writer);
        if (ended == ChildWrite::NotBecome) GTEST_SKIP() << "this root may not become another user";
        ASSERT_EQ(ended, ChildWrite::Written);
        EXPECT_EQ(read_file_tags(song)->fields.title, "Private");
        EXPECT_EQ(mode_text(song), fmt::format("{:o}", c.mode));
        EXPECT_EQ(attribute(song, "system.posix_acl_access"), c.acl);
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
