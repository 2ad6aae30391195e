#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace zunavo {

// How deep arrays and objects may nest in a JSON text read from outside (rules, labels, stored
// lists, command arguments). Far beyond any text the program writes, and low enough that code
// which walks a value recursively (copying, writing, comparing) stays well inside its stack.
inline constexpr size_t kMaxJsonDepth = 512;

// Fails with "recursion limit exceeded at line L column C", placed at the first bracket that
// opens more than `max_depth` arrays and objects; brackets inside strings do not count. One pass
// without recursion; says nothing else about the text's form.
Status check_json_depth(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Succeeds when `text` is exactly one well-formed JSON value (white space around it allowed),
// nested no deeper than kMaxJsonDepth; otherwise the error is the reader's description,
// "... at line L column C".
Result<void> check_json_text(std::string_view text);

// Reads `text` as one JSON value under the same rules, failing with the same descriptions.
Result<Json> read_json_text(std::string_view text);

// Whether arrays and objects in `v` nest deeper than `max_depth` (measured without recursion).
bool nests_deeper_than(const Json& v, size_t max_depth = kMaxJsonDepth);

// "WHAT at line L column C" for the byte at offset `byte` of `text`, lines and columns from 1.
std::string describe_at(std::string_view what, std::string_view text, size_t byte);

// The same for a reader that has taken the first `taken` bytes of `text`: placed at the last
// byte it took, which is where reading stopped.
std::string describe_after(std::string_view what, std::string_view text, size_t taken);

// The description of a failure nlohmann's reader reported (a syntax error, or a number too large
// for a double) after taking `taken` bytes of `text`: its message without the library's prefix,
// placed where reading stopped.
std::string read_error_text(const Json::exception& e, std::string_view text, size_t taken);

// Where a SAX reading of a text has got to, for handlers that refuse a value and must say where:
// an iterator over the text for Json::sax_parse that counts the bytes the reader takes.
class JsonReadProgress {
  public:
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator(const char* p, JsonReadProgress* progress) : p_(p), progress_(progress) {}
        reference operator*() const { return *p_; }
        Iterator& operator++() {
            ++p_;
            ++progress_->taken_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& o) const {
            const bool same = p_ == o.p_;
            if (same) progress_->reached_end_ = true;
            return same;
        }
        bool operator!=(const Iterator& o) const { return !(*this == o); }

      private:
        const char* p_;
        JsonReadProgress* progress_;
    };

    explicit JsonReadProgress(std::string_view text) : text_(text) {}
    Iterator begin() { return Iterator(text_.data(), this); }
    Iterator end() { return Iterator(text_.data() + text_.size(), this); }

    // Bytes taken when the token just reported ended. The reader knows a number has ended only
    // once it has taken the byte after it (unless the text ended), so that byte is not counted.
    size_t after_token() const { return taken_; }
    size_t after_number() const { return reached_end_ ? taken_ : taken_ - 1; }

  private:
    std::string_view text_;
    size_t taken_ = 0;
    bool reached_end_ = false;
};

}  // namespace zunavo
