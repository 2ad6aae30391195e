#pragma once

#include <QIODevice>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/unique_fd.h"

namespace zunavo::shell {

// The bytes [start, end) of a local file that a request's query names ("part=START-END", in
// decimal), served as a resource of their own: one run of a song file that the web view plays
// as a file. Nothing when the query names no part, names anything else besides, or a range that
// is empty or does not lie within the file's `size` bytes.
std::optional<std::pair<uint64_t, uint64_t>> requested_byte_range(const QString& query,
                                                                  uint64_t size);

// A read-only, seekable device over bytes [start, end) of an open file: positions count from
// `start`, and nothing outside the range is read. It owns the descriptor.
class FileRangeDevice final : public QIODevice {
    Q_OBJECT
  public:
    FileRangeDevice(platform::UniqueFd fd, uint64_t start, uint64_t end, QObject* parent);
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(end_ - start_); }

  protected:
    qint64 readData(char* data, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    platform::UniqueFd fd_;
    uint64_t start_;
    uint64_t end_;
};

}  // namespace zunavo::shell
