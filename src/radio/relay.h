#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/events.h"
#include "core/result.h"

namespace zunavo::radio {

// Reports a new stream title of the stream opened with `key`. Called from connection threads,
// possibly several at once.
using TitleCallback = std::function<void(const std::string& key, const std::string& title)>;

// The callback that tells every window a stream's new title, as the "radio-title" event.
TitleCallback title_events(EventSink& events);

// Reports how many audio bytes the stream opened with `key` has passed to the page so far.
// Called from connection threads, possibly several at once.
using FlowCallback = std::function<void(const std::string& key, uint64_t bytes)>;

// The callback that tells every window how far a stream has come, as the "radio-flow" event
// {key, bytes}. Before its first sound the page tells a slow station from a dead one by it.
FlowCallback flow_events(EventSink& events);

// Stream keys to station addresses, shared by the relay and its connections.
struct StreamMap {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> urls;
};

// The relay's limits; tests shorten them.
struct RelayLimits {
    // Each read of a request head, and the whole head.
    std::chrono::milliseconds head_read = std::chrono::seconds(10);
    std::chrono::milliseconds head_total = std::chrono::seconds(30);
    // A station whose answer head has not come this long after it was asked is given up.
    std::chrono::milliseconds station_head = std::chrono::seconds(15);
    // A station that sends no byte for this long once its answer head is in is given up, a
    // playlist's server as well: a live stream silent this long is gone. Before its first audio
    // the page is answered 502, afterwards the page's connection ends.
    std::chrono::milliseconds station_stall = std::chrono::seconds(20);
    // The pause after the process ran out of descriptors before accepting again.
    std::chrono::milliseconds descriptor_pause = std::chrono::milliseconds(200);
    // A connection reports the bytes it has passed at most this often, and only until it has
    // passed this many: far more than a web view holds before it starts a stream.
    std::chrono::milliseconds flow_report_every = std::chrono::seconds(1);
    uint64_t flow_report_until = 256 * 1024;
};

// 32 lowercase hexadecimal characters from the system's secure random source.
std::string make_relay_token();

// The local HTTP relay on 127.0.0.1 through which the page plays stations: it fetches the
// station recorded under a stream key, passes it on only when it is an audio stream, takes the
// ICY metadata out of the audio and reports each new title. One accept thread and one thread per
// connection, all owned and joined here.
class RadioRelay {
  public:
    // Binds 127.0.0.1 on a port the system picks and starts accepting; the I/O error when the
    // listener cannot be made.
    // Without `on_flow`, no flow is reported.
    static Result<std::unique_ptr<RadioRelay>> start(TitleCallback on_title,
                                                     RelayLimits limits = {},
                                                     FlowCallback on_flow = {});
    // Stops accepting, ends every connection (their station fetches included) and joins.
    ~RadioRelay();
    RadioRelay(const RadioRelay&) = delete;
    RadioRelay& operator=(const RadioRelay&) = delete;

    uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

    // Records `key` -> `url` (replacing an earlier address) and gives the address the page
    // opens: "http://127.0.0.1:{port}/stream/{key}?t={token}", the key unchanged.
    std::string record(const std::string& key, const std::string& url);

    // Waits until every connection accepted so far has ended (its socket and station fetch
    // closed); false when `bound` passed first.
    bool wait_connections_ended(std::chrono::milliseconds bound);

  private:
    RadioRelay(int listen_fd, uint16_t port, TitleCallback on_title, FlowCallback on_flow,
               RelayLimits limits);
    void accept_loop();
    void reap_finished();

    struct Connection {
        int fd;
        bool done = false;
        std::thread thread;
    };

    const int listen_fd_;
    const uint16_t port_;
    const std::string token_;
    const RelayLimits limits_;
    const std::shared_ptr<StreamMap> streams_ = std::make_shared<StreamMap>();
    const TitleCallback on_title_;
    const FlowCallback on_flow_;
    std::stop_source stop_;

    std::mutex connections_mutex_;
    std::condition_variable stopping_;
    std::condition_variable connection_ended_;
    std::list<Connection> connections_;
    std::thread acceptor_;
};

// The answers of one relay connection, exposed for tests of the pieces.
struct RelayRequest {
    std::string key;
    bool token_ok = false;
};
// Reads the request head's first line: nullopt when it is not "GET" or "HEAD" with a target.
std::optional<RelayRequest> parse_relay_request_line(std::string_view head, std::string_view token);
// The value of an "icy-metaint" header: an unsigned decimal number (a leading "+" allowed,
// whitespace around it), else 0.
uint64_t parse_metaint(const std::optional<std::string>& header);
// The content type passed to the page: the station's when it is an audio type or
// application/ogg, else "audio/mpeg".
std::string relay_content_type(const std::optional<std::string>& header);

}  // namespace zunavo::radio
