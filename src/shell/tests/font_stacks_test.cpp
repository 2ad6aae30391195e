/*
 * Checks that fit_font_stacks cuts the font lists in a style sheet down to installed families,
 * first on small hand-written rules, then on the page's embedded style sheets. Both use a made-up
 * set of families passed in as a predicate, so their results don't depend on the machine. The last
 * test does read the real system: it compares InstalledFonts with the family fontconfig itself
 * picks for sans-serif.
 */
#include "shell/font_stacks.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <memory>
#include <set>
#include <string>

#include "shell/page_assets.h"

namespace zunavo::shell {
namespace {

// A system with these families (as a user would write them, any case).
InstalledFamily system_with(std::set<std::string> families) {
    // The set is moved into the lambda, so the predicate owns its names and can outlive the call.
    // Sizes are compared first because std::equal would otherwise read past the end of a shorter
    // `family`.
    return [families = std::move(families)](std::string_view family) {
        for (const std::string& f : families)
            if (f.size() == family.size() &&
                std::equal(f.begin(), f.end(), family.begin(), [](char a, char b) {
                    // std::tolower is undefined for negative values, which a plain char can hold
                    // for non-ASCII bytes.
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return true;
        return false;
    };
}

TEST(FontStacks, EachListKeepsItsInstalledFamiliesInOrder) {
    // "noto sans" is in lower case on purpose: it must match "Noto Sans" in a list, and the result
    // keeps the style sheet's spelling.
    const InstalledFamily linux_fonts =
        system_with({"noto sans", "DejaVu Sans", "Noto Sans CJK JP"});
    struct Case {
        const char* what;
        const char* css;
        const char* fitted;
    };
    // The generic at the end of a list stays though it is not in the set. "Courier New" is not in
    // it either, yet survives in the second case while Menlo goes, by the rule the fourth case
    // tests. The fifth list would end up empty if its absent names were dropped.
    const Case cases[] = {
        {"absent families go, present ones and the generic stay in order",
         R"(:root{--font-sans: -apple-system, BlinkMacSystemFont, "Segoe UI", "Noto Sans", "DejaVu Sans", sans-serif;--x:1})",
         R"(:root{--font-sans:"Noto Sans","DejaVu Sans",sans-serif;--x:1})"},
        {"several lists, the last ending the block",
         R"(:root{--font-display:"Avenir Next","Noto Sans CJK JP",sans-serif;--font-mono:ui-monospace,Menlo,"Courier New",monospace})",
         R"(:root{--font-display:"Noto Sans CJK JP",sans-serif;--font-mono:"Courier New",monospace})"},
        {"quotes, escapes and commas inside a name",
         R"(a{--font-odd:'Not, Here',"Noto\"Sans","noto sans",cursive})",
         R"(a{--font-odd:"noto sans",cursive})"},
        {"metric-compatible families stay for the engine to replace",
         R"(b{--font-sans:Arial,"Times New Roman",Helvetica,serif})",
         R"(b{--font-sans:Arial,"Times New Roman",Helvetica,serif})"},
        {"a list with nothing installed is left whole",
         R"(c{--font-hand:"Marker Felt","Ink Free"})",
         R"(c{--font-hand:"Marker Felt","Ink Free"})"},
        {"uses of the lists and other properties are untouched",
         R"(body{font-family:var(--font-sans);--font-alias:var(--font-sans);--tw-font-x:Menlo})",
         R"(body{font-family:var(--font-sans);--font-alias:var(--font-sans);--tw-font-x:Menlo})"},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_font_stacks(c.css, linux_fonts), c.fitted) << c.what;
}

TEST(FontStacks, TheBuiltStyleSheetResolvesToTheSameFirstFamily) {
    auto assets = PageAssets::load(embedded_page_files());
    ASSERT_TRUE(assets.ok()) << assets.error().text();
    std::string before;
    std::string after;
    // Text is appended so that the checks below cover every sheet the callback is handed, before
    // and after fitting.
    assets->edit_style_sheets([&](std::string_view css) {
        before.append(css);
        std::string fitted = fit_font_stacks(css, system_with({"Noto Sans", "DejaVu Sans Mono"}));
        after.append(fitted);
        return fitted;
    });
    // Without this, the search for "Segoe" below would also pass on sheets that hold no font lists
    // at all.
    ASSERT_NE(before.find("--font-sans:"), std::string::npos);
    EXPECT_NE(after.find(R"(--font-sans:"Noto Sans",sans-serif)"), std::string::npos);
    EXPECT_NE(after.find(R"(--font-mono:"DejaVu Sans Mono","Courier New",monospace)"),
              std::string::npos);
    EXPECT_EQ(after.find("Segoe"), std::string::npos);
}

TEST(FontStacks, TheInstalledFontsHoldTheFamilyFontconfigMatchesForSansSerif) {
    const InstalledFonts fonts = InstalledFonts::list();
    if (fonts.empty()) GTEST_SKIP() << "no fonts installed";
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")), &FcPatternDestroy);
    ASSERT_TRUE(pattern);
    // FcFontMatch expects both substitutions to have been applied to the pattern, the
    // configuration's rules first and then the defaults. The null argument means the current
    // configuration.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
        FcFontMatch(nullptr, pattern.get(), &result), &FcPatternDestroy);
    ASSERT_TRUE(match);
    FcChar8* family = nullptr;
    ASSERT_EQ(FcPatternGetString(match.get(), FC_FAMILY, 0, &family), FcResultMatch);
    // The string belongs to `match`, so it is copied before being changed. Upper case makes the
    // lookup prove that case is ignored: "DejaVu Sans" is asked for as "DEJAVU SANS".
    std::string upper(reinterpret_cast<const char*>(family));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(fonts.has(upper)) << upper;
    // Guards against a lookup that says yes to every name, which the check above would not notice.
    EXPECT_FALSE(fonts.has("Segoe UI Variable Display Not A Font"));
}

}  // namespace
}  // namespace zunavo::shell
