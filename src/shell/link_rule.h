#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace zunavo::shell {

// True for URLs the page may navigate to inside the window: our own page scheme only.
bool is_internal_url(const QUrl& url);
// True for the addresses handed to the desktop's default handler: web and mail links.
bool is_external_link(const QUrl& url);

// A page's request to go somewhere, with what the engine tells of it.
struct LinkRequest {
    // A frame moving (a link without a target, a change of `location`, a form, a reload), or a
    // new window asked for (a link with a target, `window.open`).
    enum class Kind { navigation, new_window };
    Kind kind = Kind::navigation;
    QUrl url;
    // Of a navigation: its type and whether the top frame moves.
    QWebEnginePage::NavigationType type = QWebEnginePage::NavigationTypeOther;
    bool main_frame = true;
    // Of a new window: whether the engine counts it as the user's (a click or a key press).
    bool user_initiated = false;
};

enum class LinkAction {
    load_in_page,  // the frame goes there: the program's own page
    open_outside,  // the desktop's default handler opens it; the page stays where it is
    refuse,        // nothing happens
};

// What becomes of a page's request. A frame only ever moves within the program's own page. A
// web or mail address goes to the desktop only from a new window the engine counts as the
// user's: a click or a key press on a link, whose gesture the new window uses up, so one click
// opens one address. A script without the user's gesture opens nothing. (The engine does not
// say whether a frame's move is the user's, so those never leave the page; the page's links
// all ask for a new window.)
LinkAction link_action(const LinkRequest& request);

}  // namespace zunavo::shell
