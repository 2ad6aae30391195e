// A tag write or an undo that dies at any moment leaves the song either as it was or as the
// complete new file: the writer is run in a child process that kills itself (SIGKILL, as kill -9)
// at a chosen step of the replacement, and the song is then decoded and read back.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/mp4file.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <random>

#include "audio/decode.h"
#include "platform/file_replacement.h"
#include "scanner/discovery.h"
#include "support/temp_dir.h"
#include "tag_fixtures.h"
#include "tags/backup.h"
#include "tags/tag_file.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using platform::ReplacementStep;

// Songs long enough that the audio after a tag is moved in several chunks.
const fs::path& long_audio_dir() {
    static const TempDir dir;
    static const bool made =
        make_audio_files(dir.path(), "long", "anoisesrc=duration=4:amplitude=0.3 -ac 2",
                         {
                             {"mp3", "-c:a libmp3lame -b:a 320k"},
                             {"flac", "-c:a flac"},
                             {"m4a", "-c:a aac -b:a 256k"},
                             {"ogg", "-c:a libvorbis -q:a 8"},
                             {"wav", "-c:a pcm_s16le"},
                             {"aiff", "-c:a pcm_s16be"},
                         });
    if (!made) ADD_FAILURE() << "ffmpeg could not make the audio fixtures";
    return dir.path();
}

// Every decoded sample of the song's audio, with the stream's format; empty when it does not
// decode to the end.
std::vector<float> decoded_audio(const fs::path& song) {
    std::vector<float> samples;
    const Status st =
        decode_audio_file(song, [&](const PacketSpec& spec, std::span<const float> s) {
            samples.push_back(static_cast<float>(spec.sample_rate));
            samples.push_back(static_cast<float>(spec.channel_mask));
            samples.insert(samples.end(), s.begin(), s.end());
            return Status{};
        });
    if (!st) return {};
    return samples;
}

std::string fields_json(const fs::path& song) {
    auto read = read_file_tags(song);
    return read ? tag_fields_to_json(read->fields).dump() + (read->cover ? "+cover" : "")
                : "unreadable: " + read.error().text();
}

// A tag of megabytes: long lyrics and a large cover.
TagPatch big_patch(const fs::path& image) {
    TagPatch p;
    p.title = "Big";
    p.lyrics = std::string(512 << 10, 'l');
    p.artwork_path = image.string();
    return p;
}

TagPatch small_patch() {
    TagPatch p;
    p.title = "Small";
    p.lyrics = "";
    p.clear_artwork = true;
    return p;
}

// Runs the write in a child process that kills itself at the `nth` time `step` comes (0: never).
// Answers the child's wait status.
int write_in_child(const fs::path& song, const TagPatch& patch, const CoverInstruction& cover,
                   ReplacementStep step, int nth) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int seen = 0;
        platform::set_replacement_hook([&](ReplacementStep s) {
            if (s == step && ++seen == nth) ::raise(SIGKILL);
        });
        const bool ok = static_cast<bool>(write_file_tags(song, patch, cover));
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// How often a step comes in a whole write.
int count_steps(const fs::path& song, const TagPatch& patch, const CoverInstruction& cover,
                ReplacementStep step) {
    int seen = 0;
    platform::set_replacement_hook([&](ReplacementStep s) { seen += s == step; });
    EXPECT_TRUE(write_file_tags(song, patch, cover));
    platform::set_replacement_hook({});
    return seen;
}

struct Change {
    const char* name;
    // Brings the song to its starting state; answers the patch and cover of the change.
    std::function<std::pair<TagPatch, CoverInstruction>(const fs::path& song)> prepare;
};

TEST(TagWriteCrash, TheSongIsAlwaysWholeOldOrWholeNew) {
    TempDir dir;
    const fs::path image = dir / "cover.png";
    write_file(image, png_bytes() + std::string(3 << 19, 'p'));
    const Change changes[] = {
        {"grow",
         [&](const fs::path&) {
             return std::pair{big_patch(image), CoverInstruction{}};
         }},
        {"shrink",
         [&](const fs::path& song) {
             EXPECT_TRUE(write_file_tags(song, big_patch(image), {}));
             return std::pair{small_patch(), CoverInstruction{}};
         }},
        // What an undo writes back: every field of the backup, and the stored cover.
        {"undo",
         [&](const fs::path& song) {
             const auto before = read_file_tags(song);
             EXPECT_TRUE(before);
             EXPECT_TRUE(write_file_tags(song, big_patch(image), {}));
             return std::pair{restore_patch(before->fields),
                              CoverInstruction::set_bytes(png_bytes('u'))};
         }},
    };
    std::mt19937 random(20261215);
    for (const char* ext : {"mp3", "flac", "m4a", "ogg", "wav", "aiff"}) {
        const std::vector<float> audio =
            decoded_audio(long_audio_dir() / ("long." + std::string(ext)));
        ASSERT_GT(audio.size(), 100'000u) << ext;
        for (const Change& change : changes) {
            // The states before and after, from one whole write.
            const fs::path probe = dir / ("probe." + std::string(ext));
            fs::copy_file(long_audio_dir() / ("long." + std::string(ext)), probe,
                          fs::copy_options::overwrite_existing);
            const auto [patch, cover] = change.prepare(probe);
            const std::string old_tags = fields_json(probe);
            const int writes = count_steps(probe, patch, cover, ReplacementStep::Writing);
            const std::string new_tags = fields_json(probe);
            ASSERT_NE(old_tags, new_tags) << ext << " " << change.name;
            ASSERT_GT(writes, 0);

            // Each moment of the replacement, and one random write of the tag library's save.
            const std::pair<ReplacementStep, int> kills[] = {
                {ReplacementStep::Copied, 1},
                {ReplacementStep::Writing, std::uniform_int_distribution<int>(1, writes)(random)},
                {ReplacementStep::Changed, 1},
                {ReplacementStep::Flushed, 1},
                {ReplacementStep::Renamed, 1}};
            for (const auto& [step, nth] : kills) {
                SCOPED_TRACE(std::string(ext) + " " + change.name + " step " +
                             std::to_string(static_cast<int>(step)) + " #" + std::to_string(nth));
                const fs::path folder = dir / "songs";
                fs::remove_all(folder);
                fs::create_directory(folder);
                const fs::path song = folder / ("song." + std::string(ext));
                fs::copy_file(long_audio_dir() / ("long." + std::string(ext)), song);
                change.prepare(song);
                const std::string before = file_bytes(song);

                const int status = write_in_child(song, patch, cover, step, nth);
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

                EXPECT_TRUE(decoded_audio(song) == audio) << "the audio changed";
                const std::string tags = fields_json(song);
                if (step == ReplacementStep::Renamed) {
                    EXPECT_EQ(tags, new_tags);
                } else {
                    EXPECT_EQ(tags, old_tags);
                    EXPECT_TRUE(file_bytes(song) == before) << "the song itself was written";
                }
                // The copy a crash leaves behind is cleared by the next scan, never listed.
                EXPECT_EQ(scanner::collect_audio_files(folder.string()),
                          std::vector<std::string>{song.string()});
                EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                          1);
            }
        }
    }
}

TEST(TagWriteLimits, FlacBlocksPastTheirSizeAreRefusedAndTheFileIsUntouched) {
    TempDir dir;
    const fs::path huge_image = dir / "huge.png";
    write_file(huge_image, png_bytes() + std::string(20'000'000, 'x'));
    TagPatch picture;
    picture.artwork_path = huge_image.string();
    TagPatch lyrics;
    lyrics.lyrics = std::string(17 << 20, 'w');
    const std::pair<TagPatch, std::string> cases[] = {
        {picture, "Can't write tags: a picture larger than 16 MiB does not fit in a FLAC file"},
        {lyrics, "Can't write tags: tags larger than 16 MiB do not fit in a FLAC file"},
    };
    for (const auto& [patch, text] : cases) {
        const fs::path song = copy_plain(dir.path(), "song", "flac");
        const std::string before = file_bytes(song);
        const Status st = write_file_tags(song, patch, {});
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), text);
        EXPECT_TRUE(file_bytes(song) == before);
    }
    // Just under the limit still fits, and reads back.
    TagPatch fits;
    fits.lyrics = std::string((16 << 20) - 4096, 'w');
    const fs::path song = copy_plain(dir.path(), "fits", "flac");
    ASSERT_TRUE(write_file_tags(song, fits, {}));
    const auto read = read_file_tags(song);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->fields.lyrics->size(), fits.lyrics->size());
}

TEST(TagWriteFiles, LinksPermissionsAndOtherImagesAreKept) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory(dir / "links");
    const fs::path target = copy_plain(dir / "real", "song", "mp3");
    ::chmod(target.c_str(), 0640);
    const fs::path link = dir / "links" / "song.mp3";
    fs::create_symlink(target, link);
    TagPatch patch;
    patch.title = "Through the link";
    ASSERT_TRUE(write_file_tags(link, patch, {}));
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself was replaced";
    EXPECT_EQ(read_file_tags(target)->fields.title, "Through the link");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "links"), fs::directory_iterator()), 1);

    // An M4A's pictures carry no type: the first is its cover; a new cover replaces only it.
    const fs::path m4a = copy_plain(dir.path(), "two", "m4a");
    {
        TagLib::MP4::File f(m4a.c_str());
        TagLib::MP4::CoverArtList list;
        for (char fill : {'a', 'b'}) {
            const std::string bytes = png_bytes(fill);
            list.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG,
                                              TagLib::ByteVector(bytes.data(), bytes.size())));
        }
        f.tag()->setItem("covr", TagLib::MP4::Item(list));
        ASSERT_TRUE(f.save());
    }
    const auto images = [&] {
        TagLib::MP4::File f(m4a.c_str());
        std::vector<std::string> out;
        for (const auto& art : f.tag()->item("covr").toCoverArtList())
            out.emplace_back(art.data().data(), art.data().size());
        return out;
    };
    ASSERT_TRUE(write_file_tags(m4a, {}, CoverInstruction::set_bytes(png_bytes('c'))));
    EXPECT_EQ(images(), (std::vector{png_bytes('c'), png_bytes('b')}));
    ASSERT_TRUE(write_file_tags(m4a, {}, CoverInstruction::remove_front()));
    EXPECT_EQ(images(), (std::vector{png_bytes('b')}));
}

// A full disk fails the song with a clear reason and leaves it whole. Needs a small file system
// of its own: a tmpfs in a private mount namespace, which only a privileged test may make.
TEST(TagWriteFiles, NotEnoughSpaceIsItsOwnFailure) {
    TempDir dir;
    const fs::path mount = dir / "small";
    fs::create_directory(mount);
    const fs::path fixture = long_audio_dir() / "long.wav";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const auto say = [&](const std::string& s) {
            (void)!::write(pipe_fds[1], s.data(), s.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0)
            say("skip");
        // A song of 700 KB in a file system of 1 MB: a second copy does not fit.
        const fs::path song = mount / "song.wav";
        fs::copy_file(fixture, song);
        const std::string audio = file_bytes(song);
        TagPatch patch;
        patch.title = "No room";
        const Status st = write_file_tags(song, patch, {});
        say((st ? std::string("written") : st.error().text()) + "|" +
            (file_bytes(song) == audio ? "same" : "changed") + "|" +
            std::to_string(std::distance(fs::directory_iterator(mount), fs::directory_iterator())));
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buf[512];
    while (const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf)) {
        if (n < 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (answer == "skip") GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(answer, "Can't write tags: not enough space on " + mount.string() + "|same|1");
}

}  // namespace
}  // namespace zunavo
