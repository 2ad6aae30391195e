#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zunavo::shell {

// The page names its fonts as lists in the style sheet's `--font-*` properties, first found
// wins, and most of the names are those of other systems. The web engine asks the system for
// each name in turn, per size and weight, once per first use, on the page's main thread: at
// start that is dozens of lookups of absent fonts before the first view is laid out. Taking the
// absent families out of the lists before the page loads leaves every list resolving to the
// same font and spares those lookups.

// Whether a family (as written in CSS, without quotes) is installed; compared case-blind.
using InstalledFamily = std::function<bool(std::string_view family)>;

// `css` with each `--font-*` custom property's family list cut to the families `installed`
// knows, in their order. Generic families (sans-serif, serif, monospace, cursive, fantasy,
// system-ui) and the families the engine may replace by an installed one of the same metrics
// (Arial, Courier New, ...) always stay; the rest of the text is unchanged.
std::string fit_font_stacks(std::string_view css, const InstalledFamily& installed);

// The family names of the installed fonts, every name each font has, as fontconfig lists them.
class InstalledFonts {
  public:
    static InstalledFonts list();

    // Whether a font of this family is installed; compared case-blind.
    bool has(std::string_view family) const;
    bool empty() const { return families_.empty(); }

  private:
    std::unordered_set<std::string> families_;  // lower-cased
};

}  // namespace zunavo::shell
