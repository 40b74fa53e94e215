// The bytes of TDS 7.4 as tds-sim reads and writes them: packets, little-
// endian numbers, UCS-2 texts, and the tokens of a server's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tdssim {

enum PacketType : std::uint8_t {
    kSqlBatch = 0x01,
    kRpc = 0x03,
    kReply = 0x04,
    kAttention = 0x06,
    kTransactionManager = 0x0E,
    kLogin7 = 0x10,
    kPrelogin = 0x12,
};

// A malformed request: the connection cannot go on.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Message {
    PacketType type;
    std::vector<std::uint8_t> data; // the payloads of all packets of the message
};

// Where a connection's bytes go: the socket itself, or TLS over it once the
// client and the server have agreed on encryption.
class Channel {
public:
    virtual ~Channel() = default;
    // All `n` bytes; false at the end of the stream or on an error.
    virtual bool ReadFully(std::uint8_t* buf, std::size_t n) = 0;
    virtual bool WriteAll(const std::uint8_t* buf, std::size_t n) = 0;
};

class SocketChannel : public Channel {
public:
    explicit SocketChannel(int fd) : fd_(fd) {}
    bool ReadFully(std::uint8_t* buf, std::size_t n) override;
    // What the socket has now, at most `n` bytes, waiting for at least one; 0 at the end.
    std::size_t ReadSome(std::uint8_t* buf, std::size_t n);
    bool WriteAll(const std::uint8_t* buf, std::size_t n) override;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Reads one message (its packets up to the one marked last); nullopt at end of stream.
std::optional<Message> ReadMessage(Channel& channel);
// Sends `data` as a message of `type`, split into packets of the negotiated size.
bool SendMessage(Channel& channel, PacketType type, const std::vector<std::uint8_t>& data,
                 std::size_t packetSize = 4096);

// Reading a payload from the start.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& data, std::size_t at = 0) : data_(data), at_(at) {}
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    std::vector<std::uint8_t> Bytes(std::size_t n);
    // n UCS-2 characters, as UTF-8.
    std::string Ucs2(std::size_t characters);
    std::string BVarchar() { return Ucs2(U8()); }
    std::string UsVarchar() { return Ucs2(U16()); }
    std::size_t At() const { return at_; }
    void Seek(std::size_t at) { at_ = at; }
    std::size_t Position() const { return at_; }
    bool AtEnd() const { return at_ >= data_.size(); }

private:
    void Need(std::size_t n) const;
    const std::vector<std::uint8_t>& data_;
    std::size_t at_;
};

// Building a payload.
class Writer {
public:
    Writer& U8(std::uint8_t v);
    Writer& U16(std::uint16_t v);
    Writer& U16BE(std::uint16_t v);
    Writer& U32(std::uint32_t v);
    Writer& U64(std::uint64_t v);
    Writer& Bytes(const std::vector<std::uint8_t>& v);
    Writer& Ucs2(const std::string& utf8);
    Writer& BVarchar(const std::string& utf8);   // length in characters as a byte, then UCS-2
    Writer& UsVarchar(const std::string& utf8);  // length in characters as two bytes, then UCS-2
    const std::vector<std::uint8_t>& Data() const { return data_; }
    std::size_t Size() const { return data_.size(); }
    // Writes a 16-bit length at `at` covering everything after it.
    void PatchLength16(std::size_t at);
    void OrByte(std::size_t at, std::uint8_t bits) { data_.at(at) |= bits; }

private:
    std::vector<std::uint8_t> data_;
};

std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& text);

} // namespace tdssim
