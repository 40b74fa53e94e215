// A man in the middle between FreeTDS and tds-sim, of the test's own: it
// accepts on a loopback port, connects each client to the server, and hands
// both sockets to Pump, which passes (or cuts, or changes) what crosses.
#pragma once

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

class TdsProxy {
public:
    explicit TdsProxy(std::uint16_t upstream) : upstream_(upstream), listener_(testsupport::ListenLoopback(port_)) {}
    virtual ~TdsProxy() { Shut(); }
    TdsProxy(const TdsProxy&) = delete;
    TdsProxy& operator=(const TdsProxy&) = delete;
    std::uint16_t Port() const { return port_; }
    // Clients from now on are connected to `upstream` instead.
    void Redirect(std::uint16_t upstream) { upstream_ = upstream; }
    // How many clients have connected through it.
    int Connections() const { return connections_; }

protected:
    // Starts accepting; called by the derived class once it is whole.
    void Open() {
        accepting_ = std::thread([this] { Accept(); });
    }
    // Stops and waits for every pump; the derived class's destructor calls it first.
    void Shut() {
        if (stop_.exchange(true)) return;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (accepting_.joinable()) accepting_.join();
        for (auto& t : pumps_) t.join();
    }
    bool Stopping() const { return stop_; }
    // The length of the whole TDS packet at the front of `bytes` (its
    // header says it in bytes 2 and 3); 0 while it is not all there.
    static std::size_t WholePacketAt(std::string_view bytes) {
        if (bytes.size() < 8) return 0;
        const std::size_t length = static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]);
        return length >= 8 && bytes.size() >= length ? length : 0;
    }
    // Whether the packet at the front of `bytes` is its message's last (status bit 0x01).
    static bool EndsMessage(std::string_view bytes) { return (bytes[1] & 0x01) != 0; }
    // One client's connection until it ends; closes neither socket.
    virtual void Pump(int client, int server) = 0;

private:
    void Accept() {
        while (!stop_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            ++connections_;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(upstream_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            pumps_.emplace_back([this, client, server] {
                Pump(client, server);
                ::shutdown(client, SHUT_RDWR);
                ::shutdown(server, SHUT_RDWR);
                ::close(client);
                ::close(server);
            });
        }
    }

    std::atomic<std::uint16_t> upstream_;
    std::atomic<int> connections_{0};
    std::uint16_t port_ = 0;
    int listener_;
    std::atomic<bool> stop_{false};
    std::thread accepting_;
    std::vector<std::thread> pumps_;
};
