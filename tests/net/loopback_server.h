#pragma once

// A scripted HTTP peer on 127.0.0.1 for the tests of outgoing requests and of the stream relay.
// Each accepted connection runs the handler on a thread of its own; the destructor closes the
// listener, shuts every open connection down (so a handler waiting on its peer wakes up) and
// joins every thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zunavo::testing {

// One accepted connection, as the handler sees it.
class LoopbackPeer {
  public:
    explicit LoopbackPeer(int fd) : fd_(fd) {}

    // The request head up to and including its empty line, and as many body bytes as its
    // Content-Length announces; empty when the client closed first.
    std::string read_request() {
        std::string data;
        char buf[4096];
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return {};
            data.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t want = head_end + 4 + content_length(data.substr(0, head_end));
        while (data.size() < want) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

    // Sends all of `bytes`; false when the client has gone.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Blocks until the client closes the connection (or the server shuts it down): a peer that
    // stalls without ever answering.
    void wait_for_close() {
        char buf[4096];
        while (::recv(fd_, buf, sizeof buf, 0) > 0) {
        }
    }

  private:
    static std::size_t content_length(std::string_view head) {
        std::string lower(head);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::stoul(lower.substr(at + 17));
    }
    int fd_;
};

class LoopbackServer {
  public:
    using Handler = std::function<void(LoopbackPeer&)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 64) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

  private:
    void accept_loop() {
        while (true) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ++accepted_;
            std::lock_guard lock(mutex_);
            if (closing_) {
                ::close(fd);
                return;
            }
            open_fds_.push_back(fd);
            workers_.emplace_back([this, fd] {
                LoopbackPeer peer(fd);
                handler_(peer);
                std::lock_guard lock(mutex_);
                std::erase(open_fds_, fd);
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    bool closing_ = false;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 that nothing listens on (bound and released again).
inline uint16_t unused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace zunavo::testing
