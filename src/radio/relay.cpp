#include "radio/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>

#include "core/json.h"
#include "core/log.h"
#include "core/siphash.h"
#include "net/http_client.h"
#include "radio/audio_sniff.h"
#include "radio/http_agent.h"
#include "radio/icy_reader.h"
#include "radio/playlist.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace zunavo::radio {

namespace {

constexpr std::size_t kHeadPiece = 1024;
constexpr std::size_t kMaxHead = 16384;
constexpr std::size_t kCopyBuffer = 8192;

uint64_t random_u64() {
    uint64_t v = 0;
    auto* p = reinterpret_cast<char*>(&v);
    std::size_t got = 0;
    while (got < sizeof v) {
        ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No random source at all: the token still differs between starts.
            return static_cast<uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
        }
        got += static_cast<std::size_t>(n);
    }
    return v;
}

void append_le(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string hex16(uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    return out;
}

// Equal texts, compared in a time that does not depend on where they first differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void write_http_error(int fd, std::string_view status, std::string_view body) {
    std::string out =
        "HTTP/1.1 " + std::string(status) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    out += body;
    send_all(fd, out);
}

void set_receive_limit(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The request head, or nullopt when it does not arrive whole within the limits.
std::optional<std::string> read_request_head(int fd, const RelayLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limits.head_total;
    std::string buffer;
    char piece[kHeadPiece];
    while (buffer.size() < 4 || buffer.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
        set_receive_limit(fd, std::min(limits.head_read, left));
        ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (buffer.size() > kMaxHead) return std::nullopt;
        buffer.append(piece, static_cast<std::size_t>(n));
    }
    return buffer;
}

// Whether the page has left: its side of the connection was closed or failed. Anything it
// sends after its request is read and dropped.
std::optional<std::string> page_left(int fd) {
    char scratch[512];
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) return std::nullopt;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
    return std::string("io: the page closed its request");
}

// Whether `addr` is the relay's own listener (127.0.0.0/8, 0.0.0.0 or their IPv6-mapped forms,
// on its port): a station address must never make the relay fetch itself.
bool is_relay_address(const sockaddr* addr, uint16_t port) {
    auto own_v4 = [](uint32_t host) { return (host >> 24) == 127 || host == 0; };
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return ntohs(in->sin_port) == port && own_v4(ntohl(in->sin_addr.s_addr));
    }
    if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        if (ntohs(in6->sin6_port) != port || !IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return false;
        uint32_t host = 0;
        std::memcpy(&host, in6->sin6_addr.s6_addr + 12, 4);
        return own_v4(ntohl(host));
    }
    return false;
}

// The first bytes of a station's stream, read before the page is answered.
struct StreamStart {
    std::string bytes;
    bool ended = false;  // the stream ended within them
};

// Reads the stream's first bytes until they show an audio stream; the failure, the body of
// the 502 answer, when they show something else or the station fails first. A Shoutcast
// server's "ICY 200 OK" answer is an audio stream by itself, once its first byte is in.
Result<StreamStart> read_stream_start(IcyStreamReader& reader, bool icy_answer) {
    StreamStart start;
    const auto verdict = [&] {
        if (!icy_answer) return sniff_audio(start.bytes, start.ended);
        if (!start.bytes.empty()) return AudioSniff::Audio;
        return start.ended ? AudioSniff::NotAudio : AudioSniff::NeedMore;
    };
    while (true) {
        switch (verdict()) {
            case AudioSniff::Audio:
                return start;
            case AudioSniff::NotAudio:
                return AppError::msg("not an audio stream");
            case AudioSniff::NeedMore:
                break;
        }
        const std::size_t had = start.bytes.size();
        start.bytes.resize(had + kCopyBuffer);
        auto got = reader.read(std::span(start.bytes.data() + had, kCopyBuffer));
        start.bytes.resize(had + (got ? *got : 0));
        if (!got) return AppError::msg("station unreachable: " + got.error().text());
        start.ended = *got == 0;
    }
}

struct ConnectionContext {
    int fd;
    std::string token;
    uint16_t port;
    RelayLimits limits;
    std::shared_ptr<StreamMap> streams;
    TitleCallback on_title;
    FlowCallback on_flow;
    std::stop_token stop;
};

// Reports the audio bytes a connection has passed to the page: the first time at once, then at
// most once per interval, until the report limit is passed.
class FlowReporter {
  public:
    FlowReporter(const ConnectionContext& c, const std::string& key) : c_(c), key_(key) {}

    void sent(std::size_t bytes) {
        const uint64_t before = total_;
        total_ += bytes;
        if (!c_.on_flow || bytes == 0 || before >= c_.limits.flow_report_until) return;
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < c_.limits.flow_report_every) return;
        last_ = now;
        c_.on_flow(key_, total_);
    }

  private:
    const ConnectionContext& c_;
    const std::string& key_;
    uint64_t total_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

void serve_relay_connection(const ConnectionContext& c) {
    const auto head = read_request_head(c.fd, c.limits);
    if (!head) return;
    const auto request = parse_relay_request_line(*head, c.token);
    if (!request) return;
    if (!request->token_ok) return write_http_error(c.fd, "403 Forbidden", "forbidden");

    std::string url;
    {
        std::lock_guard lock(c.streams->mutex);
        const auto it = c.streams->urls.find(request->key);
        if (it == c.streams->urls.end())
            return write_http_error(c.fd, "404 Not Found", "unknown stream");
        url = it->second;
    }

    net::HttpRequest agent = make_http_agent(std::nullopt);
    agent.head_timeout = c.limits.station_head;
    agent.stall_timeout = c.limits.station_stall;
    agent.stop = c.stop;
    // A page that stops, tunes again or moves on closes its socket: the station's connection
    // ends then, not at the relay's next write to the page.
    agent.watch = net::HttpWatch{c.fd, [fd = c.fd] { return page_left(fd); }};
    agent.peer_check = [port = c.port](const sockaddr* addr, socklen_t) {
        return is_relay_address(addr, port)
                   ? std::optional<std::string>("io: the relay does not fetch its own address")
                   : std::nullopt;
    };

    switch (classify_station_link(url)) {
        case StationLink::Hls:
            return write_http_error(c.fd, "502 Bad Gateway", "HLS streams aren't supported");
        case StationLink::Playlist: {
            auto entry = resolve_playlist(agent, url);
            if (!entry) return write_http_error(c.fd, "502 Bad Gateway", entry.error().text());
            url = std::move(entry).value();
            break;
        }
        case StationLink::Stream:
            break;
    }

    net::HttpRequest fetch = agent;
    fetch.url = url;
    fetch.headers = {{"Icy-MetaData", "1"}};
    auto response = net::http_send(std::move(fetch));
    if (!response) {
        return write_http_error(c.fd, "502 Bad Gateway",
                                "station unreachable: " + response.error().text());
    }
    const uint64_t metaint = parse_metaint(response->header("icy-metaint"));
    const std::string content_type = relay_content_type(response->header("content-type"));
    net::HttpResponse& body = *response;
    IcyStreamReader reader(
        [&body](std::span<char> buf) { return body.read(buf); }, metaint,
        [&c, &key = request->key](const std::string& title) { c.on_title(key, title); });
    // The page is answered only once the stream's first bytes show audio: whatever address it
    // is given, the relay passes the page nothing else.
    auto start = read_stream_start(reader, response->icy_answer());
    if (!start) return write_http_error(c.fd, "502 Bad Gateway", start.error().text());

    set_receive_limit(c.fd, std::chrono::milliseconds::zero());
    // No length: the body ends when the socket closes. A length the stream never reaches makes
    // the web view's media loader ask again and again for the rest, so a station that ends
    // early, or sends bytes that do not decode, would never show the page an end or an error.
    const std::string success = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                                "\r\nAccess-Control-Allow-Origin: *\r\n"
                                "Cache-Control: no-cache, no-store\r\n"
                                "Accept-Ranges: none\r\nConnection: close\r\n\r\n";
    if (!send_all(c.fd, success) || !send_all(c.fd, start->bytes)) return;
    FlowReporter flow(c, request->key);
    flow.sent(start->bytes.size());
    if (start->ended) return;

    std::array<char, kCopyBuffer> buffer{};
    while (true) {
        auto got = reader.read(buffer);
        if (!got || *got == 0) return;
        if (!send_all(c.fd, std::string_view(buffer.data(), *got))) return;
        flow.sent(*got);
    }
}

}  // namespace

std::string make_relay_token() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const uint64_t nanos =
        since_epoch.count() < 0
            ? 0
            : static_cast<uint64_t>(duration_cast<nanoseconds>(since_epoch).count());
    std::string seed;
    append_le(seed, nanos, 8);
    append_le(seed, 0, 8);  // the high half of the 128-bit time
    append_le(seed, static_cast<uint32_t>(::getpid()), 4);
    const uint64_t a = siphash(seed, random_u64(), random_u64(), 1, 3);
    std::string a_bytes;
    append_le(a_bytes, a, 8);
    const uint64_t b = siphash(a_bytes, random_u64(), random_u64(), 1, 3);
    return hex16(a) + hex16(b);
}

std::optional<RelayRequest> parse_relay_request_line(std::string_view head,
                                                     std::string_view token) {
    const std::string text = text::decode_utf8_lossy(head);
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto words = text::split_white_space(line);
    if (words.size() < 2 || (words[0] != "GET" && words[0] != "HEAD")) return std::nullopt;
    const std::string_view target = words[1];
    const auto q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);

    RelayRequest r;
    constexpr std::string_view kPrefix = "/stream/";
    if (path.starts_with(kPrefix)) r.key = std::string(path.substr(kPrefix.size()));
    std::string_view rest = query;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (piece.starts_with("t=") && constant_time_equal(piece.substr(2), token))
            r.token_ok = true;
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return r;
}

uint64_t parse_metaint(const std::optional<std::string>& header) {
    if (!header) return 0;
    for (char ch : *header)
        if (ch != '\t' && (ch < ' ' || ch > '~')) return 0;
    std::string_view v = text::trim_white_space(*header);
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return 0;
    return n;
}

std::string relay_content_type(const std::optional<std::string>& header) {
    if (header) {
        bool printable = true;
        for (char ch : *header)
            if (ch != '\t' && (ch < ' ' || ch > '~')) printable = false;
        if (printable && (header->starts_with("audio/") || header->starts_with("application/ogg")))
            return *header;
    }
    return "audio/mpeg";
}

TitleCallback title_events(EventSink& events) {
    return [&events](const std::string& key, const std::string& title) {
        Json payload = Json::object();
        payload["key"] = key;
        payload["title"] = title;
        events.emit_all("radio-title", payload);
    };
}

FlowCallback flow_events(EventSink& events) {
    return [&events](const std::string& key, uint64_t bytes) {
        Json payload = Json::object();
        payload["key"] = key;
        payload["bytes"] = bytes;
        events.emit_all("radio-flow", payload);
    };
}

Result<std::unique_ptr<RadioRelay>> RadioRelay::start(TitleCallback on_title, RelayLimits limits,
                                                      FlowCallback on_flow) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return AppError::io(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(fd);
        return AppError::io(err);
    }
    std::unique_ptr<RadioRelay> relay(
        new RadioRelay(fd, ntohs(addr.sin_port), std::move(on_title), std::move(on_flow), limits));
    try {
        relay->acceptor_ = std::thread([r = relay.get()] { r->accept_loop(); });
    } catch (const std::system_error& e) {
        return AppError::io(e.code().value());
    }
    return relay;
}

RadioRelay::RadioRelay(int listen_fd, uint16_t port, TitleCallback on_title, FlowCallback on_flow,
                       RelayLimits limits)
    : listen_fd_(listen_fd),
      port_(port),
      token_(make_relay_token()),
      limits_(limits),
      on_title_(std::move(on_title)),
      on_flow_(std::move(on_flow)) {}

RadioRelay::~RadioRelay() {
    {
        std::lock_guard lock(connections_mutex_);
        // The pages' sockets close before the stop is asked for: a connection that sees the
        // stop (its station fetch ends at once) then has no page left to send an error answer.
        for (auto& conn : connections_)
            if (!conn.done) ::shutdown(conn.fd, SHUT_RDWR);
        stop_.request_stop();
    }
    stopping_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    // No new connection starts now; the ones left end at their next socket call or fetch step.
    std::list<Connection> left;
    {
        std::lock_guard lock(connections_mutex_);
        // A finished connection's descriptor is closed (and may be another's by now).
        for (auto& conn : connections_)
            if (!conn.done) ::shutdown(conn.fd, SHUT_RDWR);
        left.splice(left.end(), connections_);
    }
    for (auto& conn : left) conn.thread.join();
    ::close(listen_fd_);
}

std::string RadioRelay::record(const std::string& key, const std::string& url) {
    {
        std::lock_guard lock(streams_->mutex);
        streams_->urls[key] = url;
    }
    return "http://127.0.0.1:" + std::to_string(port_) + "/stream/" + key + "?t=" + token_;
}

bool RadioRelay::wait_connections_ended(std::chrono::milliseconds bound) {
    std::unique_lock lock(connections_mutex_);
    return connection_ended_.wait_for(
        lock, bound, [this] { return std::ranges::all_of(connections_, &Connection::done); });
}

void RadioRelay::reap_finished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& conn : finished) conn.thread.join();
}

void RadioRelay::accept_loop() {
    while (!stop_.stop_requested()) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop_.stop_requested()) return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: give connections in progress a moment to end rather
                // than spinning on a listener that stays readable.
                std::unique_lock lock(connections_mutex_);
                stopping_.wait_for(lock, limits_.descriptor_pause,
                                   [this] { return stop_.stop_requested(); });
            }
            continue;
        }
        reap_finished();
        std::lock_guard lock(connections_mutex_);
        if (stop_.stop_requested()) {
            ::close(fd);
            return;
        }
        auto& conn = connections_.emplace_back(Connection{fd, false, std::thread()});
        auto self = std::prev(connections_.end());
        ConnectionContext ctx{fd,       token_,    port_,    limits_,
                              streams_, on_title_, on_flow_, stop_.get_token()};
        try {
            conn.thread = std::thread([this, self, ctx = std::move(ctx)] {
                serve_relay_connection(ctx);
                std::lock_guard done_lock(connections_mutex_);
                ::close(ctx.fd);
                self->done = true;
                connection_ended_.notify_all();
            });
        } catch (const std::system_error& e) {
            log::warning("radio", std::string("no thread for a relay connection: ") + e.what());
            ::close(fd);
            connections_.pop_back();
        }
    }
}

}  // namespace zunavo::radio
