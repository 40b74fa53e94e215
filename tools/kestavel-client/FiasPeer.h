// The PMS's end of a FIAS link, for kestavel-client and the tests: frames
// records (STX, text, ETX), sends them and takes what comes back, one
// record at a time. Record texts are bytes as they travel; converting them
// to and from the link's encoding is the caller's.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestavelclient {

class FiasPeer {
public:
    // Connects to a FIAS server; throws std::runtime_error naming the reason.
    static FiasPeer Connect(const std::string& host, std::uint16_t port);
    FiasPeer(FiasPeer&&) noexcept;
    FiasPeer& operator=(FiasPeer&&) noexcept;
    ~FiasPeer();

    // Sends STX, text, ETX. Throws std::runtime_error when the link is gone.
    void Send(const std::string& recordText);
    // Sends bytes as they are (for framing faults).
    void SendBytes(const std::string& bytes);
    // The next record's text, or nullopt when none came within `wait` or the
    // link closed (Closed() tells which).
    std::optional<std::string> Receive(std::chrono::milliseconds wait);
    // Records up to and with the first of type `type`; empty when it did not come.
    std::vector<std::string> ReceiveUntil(const std::string& type, std::chrono::milliseconds wait);
    bool Closed() const { return closed_; }
    void Close();
    // Drops the link as a PMS that crashes does: a reset, no orderly close.
    void Abort();
    // The other end's address:port.
    std::string Peer() const;

private:
    friend class FiasPeerListener;
    FiasPeer();

    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<asio::ip::tcp::socket> socket_;
    std::string pending_; // bytes received, not yet a whole record
    bool closed_ = false;
};

// A FIAS server for the link's other end to connect to (a PMS that is the server).
class FiasPeerListener {
public:
    // Port 0 takes a free one; listens on 127.0.0.1 unless `host` says otherwise.
    explicit FiasPeerListener(std::uint16_t port = 0, const std::string& host = "127.0.0.1");
    ~FiasPeerListener();
    std::uint16_t Port() const;
    // The next connection; nullopt when none came within `wait`.
    std::optional<FiasPeer> Accept(std::chrono::milliseconds wait);

private:
    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
};

// The record type of a record's text ("KA" of "KA|ASOK|").
inline std::string RecordType(const std::string& text) { return text.substr(0, 2); }
// A field's value in a record's text; nullopt when absent.
std::optional<std::string> FieldValue(const std::string& text, const std::string& id);

} // namespace kestavelclient
