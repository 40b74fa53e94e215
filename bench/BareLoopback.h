// The floor to measure against: a bare TCP exchange on loopback, one
// connection a request, the same framing as the service, no work done.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Serves one loopback connection at a time on its own thread: it reads until a zero byte arrives
// or reading fails, writes the fixed answer and closes. The system picks the port, so callers ask
// Port() for it. The thread starts in the constructor's body, when all the members it uses have
// been set up.
class BareLoopbackServer {
public:
    explicit BareLoopbackServer(std::string answer)
        : answer_(std::move(answer)), acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::error_code ec;
                auto socket = acceptor_.accept(ec);
                if (ec || stop_) break;
                std::string got;
                char buf[4096];
                while (got.find('\0') == std::string::npos) {
                    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
                    if (ec) break;
                    got.append(buf, n);
                }
                asio::write(socket, asio::buffer(answer_), ec);
                socket.close(ec);
            }
        });
    }
    ~BareLoopbackServer() {
        // The flag alone does not wake a thread blocked in accept. The connection made below does,
        // and the loop then sees the flag and ends.
        stop_ = true;
        std::error_code ec;
        asio::ip::tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

private:
    std::string answer_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
