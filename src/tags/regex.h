#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace zunavo {

// A compiled Perl-style pattern over UTF-8 text with Unicode semantics: \b, \s, \d and case
// folding follow Unicode; "^" and "$" match only at the ends of the whole text.
class Regex {
  public:
    // Nothing when the engine refuses the pattern.
    static std::optional<Regex> compile(std::string_view pattern);

    // Every non-overlapping match, left to right, replaced by `replacement` taken literally.
    std::string replace_all(std::string_view text, std::string_view replacement) const;

  private:
    struct Free {
        void operator()(pcre2_real_code_8* code) const;
    };
    explicit Regex(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {}
    std::shared_ptr<pcre2_real_code_8> code_;
};

}  // namespace zunavo
