/*
 * Runs one HTTP(S) exchange per response on a private libcurl multi handle, driven by the calling
 * thread alone. http_send checks the address, sets up the transfer and pumps it until the head
 * callback accepts a final answer. The body then moves only while read or read_all pumps again:
 * callbacks append bytes to a buffer in the shared State, and read copies them out. Deadlines,
 * stop requests, the watched descriptor and refusals all end the exchange through one stored
 * failure text, which takes precedence over libcurl's own code.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/about.h"

namespace zunavo::net {

// The handle owners live outside the anonymous namespace: the response's state, a class
// with external linkage, holds them.
struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

namespace {

using Clock = std::chrono::steady_clock;

// The largest answer head accepted, all header lines of one answer together.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// How long one wait for socket activity lasts before deadlines are looked at again.
constexpr std::chrono::milliseconds kPollSlice{500};

// Must run before the first handle is made. The once_flag lets several threads send their first
// request together, with one doing the setup while the others wait.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only A to Z, so the outcome does not depend on the process locale; bytes outside ASCII
// must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The result is a view into the same characters, so it lives no longer than the text passed in. A
// line of only blanks or "\r\n" becomes empty, which is how on_header recognises the end of a
// head.
std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Whether `fd` is readable or hung up now, without waiting.
bool ready_now(int fd) {
    // POLLRDHUP also reports a peer that has closed its sending side, even when no bytes are
    // waiting. The zero timeout makes this a pure test.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::string os_error_text(long errnum) {
    return std::string(std::strerror(static_cast<int>(errnum))) + " (os error " +
           std::to_string(errnum) + ")";
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// An address is fetched only when it parses and names http or https.
Status check_url(const std::string& url) {
    // Parsing with flags 0 adds no default scheme, so an address without one is refused here
    // instead of being guessed at.
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u) return AppError::msg("other: out of memory");
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return AppError::msg(std::string("bad uri: ") + curl_url_strerror(rc));
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return AppError::msg("bad uri: no scheme");
    // The scheme text belongs to libcurl, so it is copied before being released with curl_free.
    std::string s(scheme);
    curl_free(scheme);
    if (s != "http" && s != "https") return AppError::msg("bad uri: unsupported scheme " + s);
    return {};
}

}  // namespace

std::string HttpRequest::default_user_agent() {
    // Without a configured site the parentheses stay, giving "Zunavo/0.1 (+)".
    auto site = developer_link_target("website");
    return "Zunavo/0.1 (+" + (site ? *site : std::string()) + ")";
}

std::string body_too_large_text(std::size_t limit) {
    return "the response body is larger than request limit: " + std::to_string(limit);
}

// Everything one exchange needs, kept on the heap at a fixed address: libcurl holds raw pointers
// to this object, to errbuf and to the request body, so a HttpResponse can be moved while those
// pointers stay valid.
struct HttpResponse::State {
    HttpRequest request;
    // Members are destroyed in reverse order, so the easy handle goes before the multi handle,
    // after the destructor body has detached it.
    std::unique_ptr<CURLM, CurlMultiDeleter> multi;
    std::unique_ptr<CURL, CurlEasyDeleter> easy;
    std::unique_ptr<curl_slist, CurlListDeleter> header_list;
    std::unique_ptr<curl_slist, CurlListDeleter> status_aliases;
    char errbuf[CURL_ERROR_SIZE] = {};

    Clock::time_point started = Clock::now();
    Clock::time_point last_data = started;  // the last head or body bytes received

    // The answer head being read; replaced by each new answer (redirects, 1xx).
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t head_bytes = 0;
    bool head_done = false;    // the final answer's head is complete
    bool redirecting = false;  // the last head read asks for a redirect
    int status = 0;
    bool icy_answer = false;  // the last status line read was "ICY ..."
    std::string final_url;

    std::string pending;          // body bytes delivered by the transfer, not yet read
    std::size_t pending_pos = 0;  // how much of `pending` was read
    bool finished = false;        // the transfer ended (see `result`)
    CURLcode result = CURLE_OK;
    // Set by the callbacks or by fail(). Once it holds a text, pump reports failure even if
    // `result` is CURLE_OK.
    std::optional<std::string> failure;  // our own reason to end the transfer

    // True while the easy handle is in the multi handle; keeps fail() and the destructor from both
    // removing it.
    bool attached = false;

    ~State() {
        if (attached) curl_multi_remove_handle(multi.get(), easy.get());
    }

    // Receives one head line per call, and returning anything but `size` makes libcurl abort the
    // transfer. For a 301 with a Location followed by a 200, the first blank line only sets
    // `redirecting`; the second status line clears the old headers, and the second blank line sets
    // head_done with status 200.
    std::size_t on_header(const char* data, std::size_t size) {
        std::string_view line(data, size);
        if (line.starts_with("HTTP/") || line.starts_with("ICY ") || line.starts_with("HTTP ")) {
            headers.clear();
            // The size limit therefore counts per answer and does not add up along a redirect
            // chain.
            head_bytes = 0;
            redirecting = false;
            icy_answer = line.starts_with("ICY ");
        }
        head_bytes += size;
        last_data = Clock::now();
        if (head_bytes > kMaxHeadBytes) {
            failure = "response header is too big: " + std::to_string(head_bytes) + " > " +
                      std::to_string(kMaxHeadBytes);
            return 0;
        }
        std::string_view t = trim(line);
        if (t.empty()) {
            long code = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
            // Mirrors when libcurl will follow: a 3xx without Location, a 304, or any 3xx with
            // max_redirects 0 is the final answer. Codes below 200 match neither case, so the head
            // of a "100 Continue" is passed over and waiting goes on.
            bool redirect = request.max_redirects > 0 && code >= 300 && code < 400 && code != 304 &&
                            header_value("location").has_value();
            redirecting = redirect;
            if (code >= 200 && !redirect) {
                head_done = true;
                status = static_cast<int>(code);
            }
            return size;
        }
        // Splits at the first colon only, so "Host: a:80" gives "Host" and "a:80". A status line
        // such as "HTTP/1.1 200 OK" has no colon and is not stored.
        if (auto colon = t.find(':'); colon != std::string_view::npos)
            headers.emplace_back(std::string(trim(t.substr(0, colon))),
                                 std::string(trim(t.substr(colon + 1))));
        return size;
    }

    std::size_t on_body(const char* data, std::size_t size) {
        if (!head_done) {  // a body without a recognisable head end (HTTP/0.9-like answers)
            long code = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
            status = static_cast<int>(code);
            head_done = true;
        }
        // Once the reader has taken everything, the buffer restarts from the front; otherwise new
        // bytes go behind the unread ones and pending_pos stays valid.
        if (pending_pos == pending.size()) {
            pending.clear();
            pending_pos = 0;
        }
        pending.append(data, size);
        last_data = Clock::now();
        return size;
    }

    std::optional<std::string> header_value(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (iequals(k, name)) return v;
        return std::nullopt;
    }

    // Called with the resolved address of each connection, those for redirects included, so
    // peer_check judges the actual peer and not the host name. Through a proxy that peer is the
    // proxy.
    curl_socket_t open_socket(curlsocktype purpose, curl_sockaddr* addr) {
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        if (request.peer_check) {
            if (auto refused = request.peer_check(&addr->addr, addr->addrlen)) {
                failure = std::move(*refused);
                return CURL_SOCKET_BAD;
            }
        }
        // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
        return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    }

    // The failure text for the transfer's end code.
    std::string failure_text() const {
        // Our own reason comes first, because libcurl would report a refusal from a callback only
        // as a generic write or connect error.
        if (failure) return *failure;
        std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
        long os_errno = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_errno);
        switch (result) {
            // The connect timeout is the only time limit handed to libcurl; the others are kept in
            // pump and leave their own text in `failure`.
            case CURLE_OPERATION_TIMEDOUT:
                return "timeout: connect";
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return "host not found";
            case CURLE_COULDNT_CONNECT:
                // An errno of 0 means the system gave no reason. On Linux a refused connection
                // reads "io: Connection refused (os error 111)".
                return os_errno != 0 ? "io: " + os_error_text(os_errno) : "connection failed";
            case CURLE_TOO_MANY_REDIRECTS:
                return "too many redirects";
            case CURLE_UNSUPPORTED_PROTOCOL:
                // The first address's scheme was checked before sending: this is either a
                // redirect to another scheme or an answer that is not HTTP.
                return redirecting ? "redirect failed" : "protocol: " + detail;
            case CURLE_URL_MALFORMAT:
                return "bad uri: " + detail;
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_GOT_NOTHING:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
            case CURLE_BAD_CONTENT_ENCODING:
                return "protocol: " + detail;
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_PARTIAL_FILE:
                return "io: " + (os_errno != 0 ? os_error_text(os_errno) : detail);
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
                return "io: " + detail;
            case CURLE_PROXY:
                return "CONNECT proxy failed: " + detail;
            default:
                return "other: " + detail;
        }
    }

    // Drives the transfer until `ready()` holds or it ends. Fails with the transfer's failure.
    template <typename Ready>
    Status pump(Ready ready) {
        // A stop request may come from another thread, and curl_multi_wakeup is the multi call
        // allowed from there. It cuts the current wait short; the loop then sees the request
        // itself. Destroying the callback on return waits for a running call, so the multi handle
        // is not used afterwards.
        std::optional<std::stop_callback<std::function<void()>>> wake;
        if (request.stop.stop_possible())
            wake.emplace(request.stop,
                         std::function<void()>([m = multi.get()] { curl_multi_wakeup(m); }));
        while (true) {
            // Checked before `finished`, so body bytes already buffered are still handed out after
            // the transfer ended, and its error appears only once they are used up.
            if (ready()) return {};
            if (finished) {
                if (result != CURLE_OK || failure) return AppError::msg(failure_text());
                return {};
            }
            if (request.stop.stop_requested()) return fail("other: cancelled");
            auto now = Clock::now();
            auto wait = kPollSlice;
            if (request.total_timeout) {
                auto left = started + *request.total_timeout - now;
                if (left <= Clock::duration::zero()) return fail("timeout: global");
                // Each deadline can only shorten the wait: with 120 ms left, the 500 ms slice
                // becomes 120. Rounding up matters, since 0.4 ms rounded down would be a wait of 0
                // and the loop would spin until the deadline.
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
            }
            if (!head_done && request.head_timeout) {
                auto left = started + *request.head_timeout - now;
                if (left <= Clock::duration::zero()) return fail("timeout: head");
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
            }
            // Takes over from the head timeout once the head is complete, so the two are never
            // both in force.
            if (head_done && request.stall_timeout) {
                auto left = last_data + *request.stall_timeout - now;
                if (left <= Clock::duration::zero()) return fail("body data reading stalled");
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
            }
            int running = 0;
            if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK)
                return fail(std::string("other: ") + curl_multi_strerror(mc));
            int left_msgs = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left_msgs)) {
                if (msg->msg == CURLMSG_DONE) {
                    finished = true;
                    result = msg->data.result;
                }
            }
            // Goes back to the top without waiting, so that success and failure are decided in one
            // place.
            if (finished || ready()) continue;
            curl_waitfd extra{};
            unsigned extra_count = 0;
            // Joins the watched descriptor to the same wait, so activity on it wakes the loop as
            // promptly as the transfer's own sockets do.
            if (request.watch) {
                extra.fd = request.watch->fd;
                extra.events = CURL_WAIT_POLLIN;
                extra_count = 1;
            }
            curl_multi_poll(multi.get(), &extra, extra_count, static_cast<int>(wait.count()),
                            nullptr);
            if (request.watch && ready_now(request.watch->fd))
                if (auto ended = request.watch->on_ready()) return fail(std::move(*ended));
        }
    }

    // Ends the exchange for good: the handle is detached and `finished` stays set, so later pumps
    // give the same text once buffered bytes are read. Only pump calls it, outside
    // curl_multi_perform; callbacks set `failure` and return an error code, because libcurl does
    // not allow removing a handle from within its callbacks.
    Status fail(std::string text) {
        failure = std::move(text);
        finished = true;
        if (attached) {
            curl_multi_remove_handle(multi.get(), easy.get());
            attached = false;
        }
        return AppError::msg(*failure);
    }
};

namespace {

// These three functions give libcurl the plain C signatures it needs and pass each call on to the
// State registered as user data; size * n is the byte count.
extern "C" std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
    return static_cast<HttpResponse::State*>(user)->on_header(data, size * n);
}
extern "C" std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
    return static_cast<HttpResponse::State*>(user)->on_body(data, size * n);
}
extern "C" curl_socket_t open_cb(void* user, curlsocktype purpose, curl_sockaddr* addr) {
    return static_cast<HttpResponse::State*>(user)->open_socket(purpose, addr);
}

}  // namespace

Result<HttpResponse> http_send(HttpRequest request) {
    init_curl_once();
    ZN_TRY_STATUS(check_url(request.url));

    auto st = std::make_unique<HttpResponse::State>();
    // The request moves into the State before any option is set, because libcurl keeps a pointer
    // to the body and does not copy it.
    st->request = std::move(request);
    const HttpRequest& rq = st->request;
    st->multi.reset(curl_multi_init());
    st->easy.reset(curl_easy_init());
    if (!st->multi || !st->easy) return AppError::msg("other: out of memory");
    CURL* h = st->easy.get();

    curl_easy_setopt(h, CURLOPT_URL, rq.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would affect the whole process when
    // several threads are running.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, st->errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, rq.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(rq.max_redirects));
    curl_easy_setopt(h, CURLOPT_USERAGENT, rq.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, st.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, st.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_cb);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, st.get());
    // Shoutcast-style stations answer "ICY 200 OK" in place of an HTTP status line.
    st->status_aliases.reset(curl_slist_append(nullptr, "ICY 200 OK"));
    curl_easy_setopt(h, CURLOPT_HTTP200ALIASES, st->status_aliases.get());
    if (rq.connect_timeout)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(rq.connect_timeout->count()));
    // "*" matches every host, so proxies named in the environment are bypassed.
    if (!rq.use_env_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

    if (rq.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (rq.method != "GET" || !rq.body.empty()) {
        if (!rq.body.empty() || rq.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(rq.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, rq.body.data());
        }
        if (rq.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : rq.headers) {
        std::string line = name + ": " + value;
        curl_slist* next = curl_slist_append(list, line.c_str());
        // A failed append leaves the old list intact and still ours, so it must be freed here;
        // header_list takes ownership only after the loop.
        if (!next) {
            curl_slist_free_all(list);
            return AppError::msg("other: out of memory");
        }
        list = next;
    }
    // libcurl would otherwise ask POST answers to wait for "100 Continue".
    if (!rq.body.empty()) list = curl_slist_append(list, "Expect:");
    st->header_list.reset(list);
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    if (curl_multi_add_handle(st->multi.get(), h) != CURLM_OK)
        return AppError::msg("other: cannot start the transfer");
    st->attached = true;

    HttpResponse::State& s = *st;
    ZN_TRY_STATUS(s.pump([&s] { return s.head_done; }));
    // Reached when the transfer ended without an error but no final head was seen.
    if (!s.head_done) return AppError::msg("protocol: the answer ended inside its head");
    char* url = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url);
    s.final_url = url ? url : s.request.url;
    if (s.request.error_statuses_fail && s.status >= 400 && s.status <= 599)
        return AppError::msg("http status: " + std::to_string(s.status));
    return HttpResponse(std::move(st));
}

HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
// A moved-from response has no State, so it may only be assigned to or destroyed.
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete State
// type.
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const {
    return state_->status;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return state_->header_value(name);
}

const std::string& HttpResponse::final_url() const {
    return state_->final_url;
}

bool HttpResponse::icy_answer() const {
    return state_->icy_answer;
}

// Pumps only when nothing is buffered, so a caller that stops reading also stops the transfer from
// advancing. With 10 bytes pending and a buffer of 4, three calls give 4, 4 and 2. An empty buffer
// also answers 0, which then does not mean the end of the body.
Result<std::size_t> HttpResponse::read(std::span<char> buffer) {
    State& s = *state_;
    if (buffer.empty()) return std::size_t{0};
    ZN_TRY_STATUS(s.pump([&s] { return s.pending_pos < s.pending.size(); }));
    std::size_t n = std::min(buffer.size(), s.pending.size() - s.pending_pos);
    std::memcpy(buffer.data(), s.pending.data() + s.pending_pos, n);
    s.pending_pos += n;
    return n;
}

Result<std::string> HttpResponse::read_all(std::size_t limit) {
    std::string out;
    char chunk[16 * 1024];
    while (true) {
        ZN_TRY(std::size_t n, read(chunk));
        if (n == 0) return out;
        // Tested before appending, so `out` never exceeds the limit: with a limit of 10, a body of
        // 10 bytes is returned and one of 11 fails.
        if (out.size() + n > limit) return AppError::msg(body_too_large_text(limit));
        out.append(chunk, n);
    }
}

}  // namespace zunavo::net
