// The codecs of an MP4 file's tracks, found by its box sizes alone.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/mp4_codecs.h"
#include "audio_fixtures.h"
#include "core/file_read.h"

namespace zunavo {
namespace {

namespace fs = std::filesystem;
using testing::fixture;

// A file's bytes, with the bytes read counted, and a box added after them.
class CountingSource final : public ByteSource {
  public:
    explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    size_t read(uint64_t pos, uint8_t* out, size_t n) override {
        if (pos >= bytes_.size()) return 0;
        n = std::min<size_t>(n, bytes_.size() - pos);
        std::memcpy(out, bytes_.data() + pos, n);
        read_ += n;
        return n;
    }
    uint64_t bytes_read() const { return read_; }

  private:
    std::string bytes_;
    uint64_t read_ = 0;
};

std::string box(const std::string& type, const std::string& body) {
    const uint32_t size = static_cast<uint32_t>(body.size() + 8);
    return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} + type +
           body;
}

TEST(Mp4SampleEntryCodes, FindsEachTracksCodeReadingOnlyTheBoxesOnTheWay) {
    const std::string alac = testing::read_file(fixture("tone_alac.m4a"));
    const std::string aac = testing::read_file(fixture("tone_aac.m4a"));
    // A large box of other data before the moov box: only its header is read.
    const std::string big_free = box("free", std::string(4 << 20, 'x'));
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::vector<std::string>> codes;
    };
    const std::vector<Case> cases = {
        {"Apple Lossless", alac, std::vector<std::string>{"alac"}},
        {"AAC", aac, std::vector<std::string>{"mp4a"}},
        {"AAC after 4 MB of another box", big_free + aac, std::vector<std::string>{"mp4a"}},
        {"no moov box", big_free, std::nullopt},
        {"a FLAC file", testing::read_file(fixture("tone.flac")), std::nullopt},
        {"cut inside its boxes", aac.substr(0, aac.size() - 9), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSource source(c.bytes);
        EXPECT_EQ(mp4_sample_entry_codes(source), c.codes);
        EXPECT_LT(source.bytes_read(), 64u * 1024) << "bytes read";
    }
}

}  // namespace
}  // namespace zunavo
