#include "shell/content_policy.h"

#include <gtest/gtest.h>

#include <QList>
#include <QMap>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/page_assets.h"

namespace zunavo::shell {
namespace {

// The port of the radio relay the tests' policies name.
constexpr uint16_t kRelayPort = 43117;

// The policy's directives by name, each with its sources.
QMap<QByteArray, QList<QByteArray>> directives(std::optional<uint16_t> relay_port = kRelayPort) {
    QMap<QByteArray, QList<QByteArray>> out;
    for (const QByteArray& d : page_content_policy(relay_port).split(';')) {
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
    // Songs and covers come from the granted local files.
    EXPECT_TRUE(policy.value("media-src").contains("zasset://localhost"));
    EXPECT_TRUE(policy.value("connect-src").contains("zasset://localhost"));
}

TEST(ContentPolicy, LoopbackIsReachedOnlyAtTheRelaysOwnPort) {
    struct Case {
        std::optional<uint16_t> relay_port;
        const char* web_sources;  // what media-src and connect-src name over http
    };
    const Case cases[] = {
        {kRelayPort, "http://127.0.0.1:43117"},
        {1, "http://127.0.0.1:1"},
        {65535, "http://127.0.0.1:65535"},
        // Without a relay the page reaches nothing over http.
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto policy = directives(c.relay_port);
        const std::string label = c.relay_port ? std::to_string(*c.relay_port) : "no relay";
        for (const char* name : {"media-src", "connect-src"}) {
            QList<QByteArray> web;
            for (const QByteArray& source : policy.value(name))
                if (source.startsWith("http:")) web.push_back(source);
            EXPECT_EQ(web.join(' ').toStdString(), c.web_sources) << name << " " << label;
        }
        // No directive names a port by wildcard or loopback by another name.
        for (auto it = policy.cbegin(); it != policy.cend(); ++it) {
            for (const QByteArray& source : it.value()) {
                EXPECT_FALSE(source.endsWith(":*")) << it.key().toStdString() << " " << label;
                EXPECT_FALSE(source.contains("localhost:")) << it.key().toStdString();
                EXPECT_FALSE(source.contains("[::1]")) << it.key().toStdString();
            }
        }
    }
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
                EXPECT_EQ(source, "http://127.0.0.1:43117") << it.key().toStdString();
            }
        }
    }
}

TEST(ContentPolicy, GoesFirstIntoTheHeadOfADocument) {
    const QByteArray policy = page_content_policy(kRelayPort);
    // The policy, then the base that makes every link ask for a new window.
    const QByteArray meta = R"(<meta http-equiv="Content-Security-Policy" content=")" + policy +
                            R"("><base target="_blank">)";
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
        const auto got = with_content_policy(c.html, policy);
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
    const auto page = with_content_policy(*index, page_content_policy(kRelayPort));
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
