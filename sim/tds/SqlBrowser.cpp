/*
 * Answers instance queries over UDP with the TCP port of one instance. StartBrowser binds the
 * socket in the caller's thread, so a failure can be reported, and then leaves a detached thread
 * to pass each datagram to BrowserAnswer and send back what it returns. A query that yields
 * nullopt gets no reply.
 */
#include "SqlBrowser.h"

#include "common/TextUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tdssim {

namespace {
constexpr char kAllInstances = 0x03;  // CLNT_UCAST_EX
constexpr char kAllBroadcast = 0x02;  // CLNT_BCAST_EX
constexpr char kOneInstance = 0x04;   // CLNT_UCAST_INST, then the name and a zero byte
constexpr char kServerAnswer = 0x05;  // SVR_RESP, then a 2-byte length and the text
constexpr int kBrowserPort = 1434;
} // namespace

std::optional<std::string> BrowserAnswer(std::string_view query, const std::string& instance, int tcpPort) {
    if (query.empty()) return std::nullopt;
    if (query[0] == kOneInstance) {
        std::string_view name = query.substr(1);
        // The name ends at the zero byte, or at the datagram's end if there is none.
        if (const auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
        if (!common::EqualsNoCase(name, instance)) return std::nullopt;
    } else if (query[0] != kAllInstances && query[0] != kAllBroadcast) {
        return std::nullopt;
    }
    const std::string text = "ServerName;TDS-SIM;InstanceName;" + instance +
                             ";IsClustered;No;Version;16.0.1000.6;tcp;" + std::to_string(tcpPort) + ";;";
    std::string answer(1, kServerAnswer);
    // The length goes low byte first: 300 is 0x012C and is sent as 2C 01. It counts the text
    // without the three bytes before it.
    answer += static_cast<char>(text.size() & 0xFF);
    answer += static_cast<char>(text.size() >> 8);
    return answer + text;
}

bool StartBrowser(const std::string& instance, int tcpPort, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(kBrowserPort);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The reason is read before close, which may overwrite errno.
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The thread outlives this call, so it captures copies; references to the arguments could
    // dangle.
    std::thread([fd, instance, tcpPort] {
        char buffer[512];
        while (true) {
            sockaddr_in from{};
            // recvfrom overwrites this with the sender's address size, so it is set again for each
            // datagram.
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) {
                // An interrupted call is retried, while another error ends the thread and with it
                // the answers.
                if (errno == EINTR) continue;
                return;
            }
            if (const auto answer = BrowserAnswer(std::string_view(buffer, static_cast<std::size_t>(n)), instance, tcpPort))
                ::sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }).detach();
    return true;
}

} // namespace tdssim
