/*
 * Sends all the bytes on a socket or throws: it writes in non-blocking mode, waits for room when
 * the socket is full, and puts the socket in blocking mode on the way out, whether it returns or
 * throws. One deadline covers the waits together.
 */
#include "shell/SocketPlatform.h"

#include <stdexcept>

namespace kestavel {

void WriteWithin(asio::ip::tcp::socket& socket, std::string_view bytes, std::chrono::milliseconds limit) {
    std::error_code ec;
    socket.non_blocking(true, ec);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    while (!ec && written < bytes.size()) {
        written += socket.write_some(asio::buffer(bytes.data() + written, bytes.size() - written), ec);
        // Success and real errors both go back to the loop condition, which ends on a set ec; a
        // full socket goes on to the wait below.
        if (ec != asio::error::would_block && ec != asio::error::try_again) continue;
        ec.clear();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitWritable(socket, left)) {
            std::error_code ignored;
            socket.non_blocking(false, ignored);
            throw std::runtime_error("the peer took nothing for " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                                     " s");
        }
    }
    std::error_code ignored;
    socket.non_blocking(false, ignored);
    if (ec) throw std::runtime_error(ec.message());
}

} // namespace kestavel
