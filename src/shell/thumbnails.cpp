#include "shell/thumbnails.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QUrlQuery>
#include <algorithm>
#include <span>
#include <system_error>

#include "core/file_read.h"
#include "scanner/artwork.h"

namespace zunavo::shell {

namespace fs = std::filesystem;

namespace {

// Covers are a few MB at most; a larger file is not decoded for a tile.
constexpr qint64 kLargestPicture = 32 * 1024 * 1024;
constexpr int kJpegQuality = 85;

std::optional<QByteArray> read_whole(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > kLargestPicture) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    bytes.truncate(
        static_cast<qsizetype>(pread_full(fd, 0, bytes.data(), static_cast<size_t>(bytes.size()))));
    return bytes;
}

}  // namespace

std::optional<int> requested_thumbnail_size(const QString& query) {
    const QUrlQuery items(query);
    const auto pairs = items.queryItems();
    if (pairs.size() != 1 || pairs.front().first != QLatin1String("size")) return std::nullopt;
    bool ok = false;
    const int size = pairs.front().second.toInt(&ok);
    if (!ok ||
        std::find(kThumbnailSizes.begin(), kThumbnailSizes.end(), size) == kThumbnailSizes.end())
        return std::nullopt;
    return size;
}

std::optional<fs::path> thumbnail_target(const fs::path& dir, const std::string& source, int fd,
                                         int size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return dir / scanner::thumbnail_name(source, scanner::picture_version(st), size);
}

Thumbnail make_thumbnail(int fd, int size, const fs::path& target) {
    auto bytes = read_whole(fd);
    if (!bytes) return Thumbnail::failed;
    QBuffer input(&*bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid()) return Thumbnail::failed;
    if (std::min(full.width(), full.height()) <= size) {
        // Nothing to gain; the picture may still be broken, which its own load shows.
        return reader.canRead() ? Thumbnail::original : Thumbnail::failed;
    }
    // The shorter side becomes `size`: the tile crops the picture to fill a square. JPEG
    // pictures are scaled while they are decoded, which is most of the saving.
    reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatioByExpanding));
    reader.setQuality(kJpegQuality);
    const QImage image = reader.read();
    if (image.isNull()) return Thumbnail::failed;

    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(kJpegQuality);
    // A picture with transparency gets the tiles' dark backing, not black. (QPainter on a
    // QImage is fine off the GUI thread.)
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(QColor(0x2a, 0x21, 0x1b));
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(opaque)) return Thumbnail::failed;

    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.constData());
    if (!scanner::write_file_atomically(
            target, std::span<const uint8_t>(data, static_cast<size_t>(jpeg.size()))))
        return Thumbnail::failed;
    return Thumbnail::made;
}

}  // namespace zunavo::shell
