#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zunavo::shell {

// One file of the built page as the build embeds it: Brotli-compressed bytes.
struct EmbeddedFile {
    const char* path;  // the request path, e.g. "/index.html"
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

// The table generated at build time from ui/dist.
std::span<const EmbeddedFile> embedded_page_files();

// The page's files, decompressed once at start and served from memory by exact path.
class PageAssets {
  public:
    static Result<PageAssets> load(std::span<const EmbeddedFile> files);

    // The bytes of the file at this exact path, or nullptr.
    const QByteArray* find(const QString& path) const;
    qsizetype size() const { return files_.size(); }

    // Replaces the text of every style sheet (a path ending in ".css") by `edit` of it.
    void edit_style_sheets(const std::function<std::string(std::string_view)>& edit);

  private:
    QHash<QString, QByteArray> files_;
};

// Decompresses one Brotli stream whose decompressed size is known.
Result<QByteArray> brotli_decompress(const unsigned char* data, std::size_t size,
                                     std::size_t original_size);

}  // namespace zunavo::shell
