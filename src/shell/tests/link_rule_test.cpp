/*
 * Checks what link_action decides for a LinkRequest, with one table for navigations and one for
 * new windows. A navigation passes just for the program's own page, whatever its type or frame,
 * while a new window depends on both the address and the user's gesture. Both tests fill a
 * request, call link_action and compare the two actions through name_of, so a failure prints words
 * instead of enum numbers. No page is loaded: a request is plain data and the cases do not depend
 * on each other.
 */
#include "shell/link_rule.h"

#include <gtest/gtest.h>

namespace zunavo::shell {
namespace {

using Kind = LinkRequest::Kind;

// There is no default case, so a compiler that warns about switches can point out an enumerator
// added later. Give such an action its own text here: two actions that both fell through to "?"
// would compare as equal in the tests below.
const char* name_of(LinkAction action) {
    switch (action) {
        case LinkAction::load_in_page:
            return "load in page";
        case LinkAction::open_outside:
            return "open outside";
        case LinkAction::refuse:
            return "refuse";
    }
    return "?";
}

TEST(LinkRule, AFrameMovesOnlyWithinTheProgramsPageWhateverTheEngineCallsTheMove) {
    struct Case {
        const char* url;
        LinkAction expected;
    };
    // The "elsewhere" row differs from the first one in its host alone, so matching the scheme is
    // not enough; the "#mini" row shows that a fragment does not change the answer.
    const Case cases[] = {
        {"zunavo://app/index.html", LinkAction::load_in_page},
        {"zunavo://app/index.html#mini", LinkAction::load_in_page},
        {"zunavo://elsewhere/index.html", LinkAction::refuse},
        {"zasset://localhost/%2Fhome%2Fa.mp3", LinkAction::refuse},
        // A web or mail address never opens from a moving frame: the engine does not tell a
        // user's click from a script's `location` change or its click() on a link.
        {"https://example.com/a?b=1#c", LinkAction::refuse},
        {"http://127.0.0.1:8080/", LinkAction::refuse},
        {"mailto:someone@example.com", LinkAction::refuse},
        {"file:///etc/hostname", LinkAction::refuse},
        {"ftp://example.com/file", LinkAction::refuse},
        {"javascript:alert(1)", LinkAction::refuse},
        {"about:blank", LinkAction::refuse},
    };
    // The expected action holds for each combination: 11 addresses, 7 types and 2 kinds of frame
    // make 154 requests.
    const QWebEnginePage::NavigationType types[] = {
        QWebEnginePage::NavigationTypeLinkClicked,   QWebEnginePage::NavigationTypeTyped,
        QWebEnginePage::NavigationTypeFormSubmitted, QWebEnginePage::NavigationTypeBackForward,
        QWebEnginePage::NavigationTypeReload,        QWebEnginePage::NavigationTypeOther,
        QWebEnginePage::NavigationTypeRedirect,
    };
    for (const auto& c : cases) {
        for (const auto type : types) {
            for (const bool main_frame : {true, false}) {
                const LinkRequest request{.kind = Kind::navigation,
                                          .url = QUrl(QString::fromLatin1(c.url)),
                                          .type = type,
                                          .main_frame = main_frame};
                // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would
                // compare their addresses.
                EXPECT_STREQ(name_of(link_action(request)), name_of(c.expected))
                    << c.url << " type " << type << (main_frame ? " main frame" : " sub-frame");
            }
        }
    }
}

TEST(LinkRule, ANewWindowOpensAWebOrMailAddressOutsideOnlyForTheUsersGesture) {
    struct Case {
        const char* url;
        bool user_initiated;
        LinkAction expected;
    };
    // The three web and mail addresses come twice, with the gesture as the sole difference, so
    // that flag alone turns open_outside into refuse. The last row covers an empty QUrl.
    const Case cases[] = {
        {"https://example.com/a?b=1#c", true, LinkAction::open_outside},
        {"http://example.org/x", true, LinkAction::open_outside},
        {"mailto:someone@example.com", true, LinkAction::open_outside},
        // A script's window.open, or its click() on a link with a target, has no gesture.
        {"https://example.com/a?b=1#c", false, LinkAction::refuse},
        {"http://example.org/x", false, LinkAction::refuse},
        {"mailto:someone@example.com", false, LinkAction::refuse},
        // Nothing else opens, and the program never gets a second page by this way.
        {"zunavo://app/index.html", true, LinkAction::refuse},
        {"zasset://localhost/%2Fhome%2Fa.mp3", true, LinkAction::refuse},
        {"file:///etc/hostname", true, LinkAction::refuse},
        {"ftp://example.com/file", true, LinkAction::refuse},
        {"javascript:alert(1)", true, LinkAction::refuse},
        {"about:blank", true, LinkAction::refuse},
        {"", true, LinkAction::refuse},
    };
    for (const auto& c : cases) {
        const LinkRequest request{.kind = Kind::new_window,
                                  .url = QUrl(QString::fromLatin1(c.url)),
                                  .user_initiated = c.user_initiated};
        EXPECT_STREQ(name_of(link_action(request)), name_of(c.expected))
            << c.url << (c.user_initiated ? " by the user" : " by a script");
    }
}

}  // namespace
}  // namespace zunavo::shell
