#include "shell/link_rule.h"

#include "shell/url_schemes.h"

namespace zunavo::shell {

bool is_internal_url(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

bool is_external_link(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

LinkAction link_action(const LinkRequest& request) {
    switch (request.kind) {
        case LinkRequest::Kind::navigation:
            // Whatever its type and frame: the engine reports a script's change of `location`
            // or its click() on a link as a clicked link, just like the user's click.
            return is_internal_url(request.url) ? LinkAction::load_in_page : LinkAction::refuse;
        case LinkRequest::Kind::new_window:
            return request.user_initiated && is_external_link(request.url)
                       ? LinkAction::open_outside
                       : LinkAction::refuse;
    }
    return LinkAction::refuse;
}

}  // namespace zunavo::shell
