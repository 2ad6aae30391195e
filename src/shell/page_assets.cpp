/*
 * Unpacks the embedded page files into a table keyed by request path, so a lookup costs no
 * decompression and style sheets can be rewritten in place after loading.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

namespace zunavo::shell {

Result<QByteArray> brotli_decompress(const unsigned char* data, std::size_t size,
                                     std::size_t original_size) {
    QByteArray out(static_cast<qsizetype>(original_size), Qt::Uninitialized);
    size_t decoded = original_size;
    // `decoded` goes in as the room in `out` and comes back as the bytes written, so a valid
    // stream that ends short of `original_size` is refused too.
    const auto rc =
        BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != original_size)
        return AppError::msg("a page file is damaged");
    return out;
}

Result<PageAssets> PageAssets::load(std::span<const EmbeddedFile> files) {
    PageAssets assets;
    assets.files_.reserve(static_cast<qsizetype>(files.size()));
    for (const auto& file : files) {
        auto bytes = brotli_decompress(file.data, file.size, file.original_size);
        // One damaged file fails the whole load; the error names its path.
        if (!bytes) return AppError::msg(std::string(file.path) + ": " + bytes.error().text());
        assets.files_.insert(QString::fromUtf8(file.path), std::move(*bytes));
    }
    return assets;
}

void PageAssets::edit_style_sheets(const std::function<std::string(std::string_view)>& edit) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (!it.key().endsWith(QStringLiteral(".css"))) continue;
        // The view points into the stored bytes, which must stay until `edit` has returned.
        const std::string edited = edit(
            std::string_view(it.value().constData(), static_cast<std::size_t>(it.value().size())));
        it.value() = QByteArray(edited.data(), static_cast<qsizetype>(edited.size()));
    }
}

// The pointer leads into this object's table and must not outlive it.
const QByteArray* PageAssets::find(const QString& path) const {
    auto it = files_.constFind(path);
    return it == files_.cend() ? nullptr : &it.value();
}

}  // namespace zunavo::shell
