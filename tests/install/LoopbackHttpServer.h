// A small HTTP/1.1 server on 127.0.0.1 for one test: each path answers with a fixed status and
// body, or drops the connection halfway through a body whose full length it announced.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LoopbackHttpServer {
public:
    struct Route {
        // Not an aggregate: GCC 12 misreads the clean-up of tables of aggregates holding strings
        // (-Wmaybe-uninitialized) when optimising.
        Route() = default;
        Route(int status, std::string body, long dropAfter, bool challenge)
            : status(status), body(std::move(body)), dropAfter(dropAfter), challenge(challenge) {}

        int status = 200;
        std::string body;
        // Announce the whole body but close after this many bytes (negative: send it all).
        long dropAfter = -1;
        // Answer 401 with a Basic challenge.
        bool challenge = false;
    };

    LoopbackHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackHttpServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void setRoute(const std::string& path, Route route) {
        std::lock_guard<std::mutex> guard(lock_);
        routes_[path] = std::move(route);
    }

    // "http://127.0.0.1:<port>"
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool running() const { return port_ != 0; }

    // The head of every request so far, in order.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            answer(connection);
            ::close(connection);
        }
    }

    void answer(int connection) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t read = ::recv(connection, buffer, sizeof buffer, 0);
            if (read <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(read));
        }
        const std::size_t start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        Route route{404, "not found", -1, false};
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(head);
            if (const auto found = routes_.find(path); found != routes_.end())
                route = found->second;
        }
        std::string reply = "HTTP/1.1 " + std::to_string(route.challenge ? 401 : route.status) + " Status\r\n";
        if (route.challenge)
            reply += "WWW-Authenticate: Basic realm=\"pavo\"\r\n";
        reply += "Content-Length: " + std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::size_t bodyBytes =
            route.dropAfter < 0 ? route.body.size() : static_cast<std::size_t>(route.dropAfter);
        reply += route.body.substr(0, bodyBytes);
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t done = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (done <= 0)
                return;
            sent += static_cast<std::size_t>(done);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::map<std::string, Route> routes_;  // guarded by lock_
    std::vector<std::string> requests_;    // guarded by lock_
};
