#pragma once

// A receiver's HTTP side for tests: a TCP server on one address that reads each request whole
// (head and Content-Length body) and answers through a handler. One connection at a time, on a
// thread of its own that is stopped and joined when the server goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zunavo::receiver::testing {

struct SeenRequest {
    std::string method;
    std::string path;
    std::string head;  // the whole request head, for header checks
    std::string body;
};

// What the server does with a request: send `reply` (raw bytes: status line, headers and
// body), then close, or keep the connection open without another byte until the client
// gives up (`hold`).
struct Reply {
    std::string bytes;
    bool hold = false;
};

inline Reply http_reply(int status, const std::string& body,
                        const std::string& type = "application/json") {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body};
}

class FakeReceiver {
  public:
    using Handler = std::function<Reply(const SeenRequest&)>;

    // Listens on `address` (dotted decimal), port 0 for one the system picks.
    FakeReceiver(const std::string& address, uint16_t port, Handler handler)
        : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeReceiver() {
        const uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(stop_fd_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    std::vector<SeenRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Waits until `fd` is readable (or closed); false when the server is stopping.
    bool wait_readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        while (::poll(p, 2, -1) < 0) {
        }
        return (p[1].revents & POLLIN) == 0;
    }

    void serve() {
        while (wait_readable(fd_)) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            handle(c);
            ::close(c);
        }
    }

    void handle(int c) {
        std::string data;
        char buf[65536];
        size_t head_end = std::string::npos;
        size_t want = 0;
        for (;;) {
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    want = head_end + 4 + content_length(data.substr(0, head_end));
                }
            }
            if (head_end != std::string::npos && data.size() >= want) break;
            if (!wait_readable(c)) return;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<size_t>(n));
        }
        SeenRequest r;
        r.head = data.substr(0, head_end);
        r.body = data.substr(head_end + 4, want - head_end - 4);
        const size_t sp1 = r.head.find(' ');
        const size_t sp2 = r.head.find(' ', sp1 + 1);
        r.method = r.head.substr(0, sp1);
        r.path = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
        }
        const Reply reply = handler_(r);
        size_t sent = 0;
        while (sent < reply.bytes.size()) {
            const ssize_t n =
                ::send(c, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
        if (reply.hold) {
            // Until the client closes its end (or the server stops).
            while (wait_readable(c) && ::recv(c, buf, sizeof buf, 0) > 0) {
            }
        }
    }

    static size_t content_length(const std::string& head) {
        std::string lower;
        for (char ch : head)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }

    Handler handler_;
    int fd_ = -1;
    int stop_fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<SeenRequest> requests_;
    std::thread thread_;
};

}  // namespace zunavo::receiver::testing
