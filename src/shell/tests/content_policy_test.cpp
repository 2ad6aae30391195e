#include "shell/content_policy.h"

#include <gtest/gtest.h>

#include <QList>
#include <QMap>

#include "shell/page_assets.h"

namespace zunavo::shell {
namespace {

// The policy's directives by name, each with its sources.
QMap<QByteArray, QList<QByteArray>> directives() {
    QMap<QByteArray, QList<QByteArray>> out;
    for (const QByteArray& d : page_content_policy().split(';')) {
        QList<QByteArray> words = d.simplified().split(' ');
        const QByteArray name = words.takeFirst();
        EXPECT_FALSE(out.contains(name)) << name.toStdString();
        out.insert(name, words);
    }
    return out;
}

TEST(ContentPolicy, ScriptsOnlyFromThePageAndNothingEmbedded) {
    const auto policy = directives();
    EXPECT_EQ(policy.value("default-src"), QList<QByteArray>{"'none'"});
    EXPECT_EQ(policy.value("script-src"), QList<QByteArray>{"zunavo://app"});
    for (const char* name : {"object-src", "frame-src", "base-uri", "form-action"})
        EXPECT_EQ(policy.value(name), QList<QByteArray>{"'none'"}) << name;
    // No directive relaxes script or style rules, and no source is a bare wildcard.
    for (auto it = policy.cbegin(); it != policy.cend(); ++it) {
        for (const QByteArray& source : it.value()) {
            EXPECT_FALSE(source.startsWith("'unsafe-")) << it.key().toStdString();
            EXPECT_NE(source, "*") << it.key().toStdString();
        }
    }
    // Songs and covers come from the granted local files; the radio from the loopback relay.
    EXPECT_TRUE(policy.value("media-src").contains("zasset://localhost"));
    EXPECT_TRUE(policy.value("media-src").contains("http://127.0.0.1:*"));
    EXPECT_TRUE(policy.value("connect-src").contains("zasset://localhost"));
}

TEST(ContentPolicy, OnlyImagesComeFromTheWebAndOnlyOverHttps) {
    const auto policy = directives();
    // Covers from the page and the granted files; station pictures from any https address.
    EXPECT_EQ(policy.value("img-src"), (QList<QByteArray>{"zunavo://app", "zasset://localhost",
                                                          "data:", "blob:", "https:"}));
    // Nothing else reaches past the page, its files and the relay on loopback.
    for (auto it = policy.cbegin(); it != policy.cend(); ++it) {
        if (it.key() == "img-src") continue;
        for (const QByteArray& source : it.value()) {
            EXPECT_FALSE(source.startsWith("https")) << it.key().toStdString();
            if (source.startsWith("http:")) {
                EXPECT_EQ(source, "http://127.0.0.1:*") << it.key().toStdString();
            }
        }
    }
}

TEST(ContentPolicy, GoesFirstIntoTheHeadOfADocument) {
    const QByteArray meta =
        R"(<meta http-equiv="Content-Security-Policy" content=")" + page_content_policy() + R"(">)";
    struct Case {
        const char* html;
        const char* expected;  // with META standing for the policy element; null: refused
    };
    const Case cases[] = {
        {"<!doctype html><html><head><script src=/a.js></script></head></html>",
         "<!doctype html><html><head>META<script src=/a.js></script></head></html>"},
        {"<HTML><HEAD lang=\"en\">\n<title>x</title></HEAD></HTML>",
         "<HTML><HEAD lang=\"en\">META\n<title>x</title></HEAD></HTML>"},
        {"<html><header></header><head\n>", "<html><header></header><head\n>META"},
        {"<html><body><header>no head</header></body></html>", nullptr},
        {"<html><head", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = with_content_policy(c.html);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value()) << c.html;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.html;
        EXPECT_EQ(*got, QByteArray(c.expected).replace("META", meta)) << c.html;
    }
}

TEST(ContentPolicy, TheBuiltPageTakesItAheadOfEveryScript) {
    auto assets = PageAssets::load(embedded_page_files());
    ASSERT_TRUE(assets.ok()) << assets.error().text();
    const QByteArray* index = assets->find(QStringLiteral("/index.html"));
    ASSERT_NE(index, nullptr);
    const auto page = with_content_policy(*index);
    ASSERT_TRUE(page.has_value());
    const auto policy = page->indexOf("Content-Security-Policy");
    const auto first_script = page->indexOf("<script");
    ASSERT_GE(policy, 0);
    ASSERT_GE(first_script, 0);
    EXPECT_LT(policy, first_script);
    // The built page has no inline script, which the policy would block.
    for (qsizetype at = page->indexOf("<script"); at >= 0; at = page->indexOf("<script", at + 1)) {
        const auto end = page->indexOf('>', at);
        EXPECT_TRUE(page->mid(at, end - at).contains(" src=")) << page->mid(at, 80).toStdString();
    }
}

}  // namespace
}  // namespace zunavo::shell
