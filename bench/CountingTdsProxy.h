// Between FreeTDS and tds-sim, for the benchmark: passes everything on and
// counts the client's messages (each a round trip: the client waits for the
// answer) and its connections. The link must be in clear (Encrypt=0) for
// the packets to be seen.
#pragma once

#include "TdsProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

class CountingTdsProxy : public TdsProxy {
public:
    explicit CountingTdsProxy(std::uint16_t upstream) : TdsProxy(upstream) { Open(); }
    ~CountingTdsProxy() override { Shut(); }
    long Messages() const { return messages_; }

private:
    void Pump(int client, int server) override {
        std::string pending; // client bytes not yet a whole packet
        char buf[16384];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!Stopping()) {
            if (::poll(fds, 2, 200) < 0) return;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0 || ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0 || ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
                pending.append(buf, static_cast<std::size_t>(n));
                while (const std::size_t length = WholePacketAt(pending)) {
                    if (EndsMessage(pending)) ++messages_;
                    pending.erase(0, length);
                }
            }
        }
    }
    std::atomic<long> messages_{0};
};
