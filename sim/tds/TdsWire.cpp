/*
 * Moves TDS messages over a channel and packs or unpacks the fields inside them. ReadMessage joins
 * the payloads of a message's packets into one buffer, which a Reader then walks from front to
 * back; a Writer gathers an answer that SendMessage cuts into packets again. Numbers in payloads
 * are little-endian, while the length in a packet's header is big-endian. A lost connection shows
 * as false or nullopt, malformed input as a ProtocolError.
 */
#include "TdsWire.h"

#include "common/CodePage.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tdssim {

bool SocketChannel::ReadFully(std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // recv may hand over fewer bytes than asked for, so the loop goes on until the buffer is
        // full.
        const std::size_t r = ReadSome(buf + got, n - got);
        if (r == 0) return false;
        got += r;
    }
    return true;
}

std::size_t SocketChannel::ReadSome(std::uint8_t* buf, std::size_t n) {
    while (true) {
        const ssize_t r = ::recv(fd_, buf, n, 0);
        // A signal that interrupts the wait is no end of stream, so the call is repeated. Other
        // errors are returned as 0, just like the end.
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
}

bool SocketChannel::WriteAll(const std::uint8_t* buf, std::size_t n) {
    std::size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE.
        const ssize_t r = ::send(fd_, buf + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        sent += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<Message> ReadMessage(Channel& channel) {
    Message message{};
    while (true) {
        std::uint8_t header[8];
        // The stream may also end between or inside packets; the part already gathered is then
        // dropped.
        if (!channel.ReadFully(header, sizeof header)) return std::nullopt;
        // The length includes the eight bytes of the header: 00 1A is 26, so 18 bytes of payload
        // follow. The check below keeps the subtraction from wrapping around.
        const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        if (length < 8) throw ProtocolError("a packet shorter than its header");
        message.type = static_cast<PacketType>(header[0]);
        const std::size_t at = message.data.size();
        message.data.resize(at + length - 8);
        if (!channel.ReadFully(message.data.data() + at, length - 8)) return std::nullopt;
        if (header[1] & 0x01) return message; // end of message
    }
}

// `packetSize` includes the header and must be greater than 8. With 4096, 5000 bytes of data go
// out as packets of 4096 and 920 bytes, the second marked as last.
bool SendMessage(Channel& channel, PacketType type, const std::vector<std::uint8_t>& data, std::size_t packetSize) {
    const std::size_t room = packetSize - 8;
    std::size_t at = 0;
    std::uint8_t packetId = 1;
    // The body runs once even for empty data, so that an empty message still sends a header with
    // the end mark.
    do {
        const std::size_t n = std::min(room, data.size() - at);
        const bool last = at + n == data.size();
        // The packet number is one byte and wraps from 255 to 0.
        std::vector<std::uint8_t> packet = {type, static_cast<std::uint8_t>(last ? 1 : 0),
                                            static_cast<std::uint8_t>((n + 8) >> 8), static_cast<std::uint8_t>(n + 8),
                                            0, 0, packetId++, 0};
        packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (!channel.WriteAll(packet.data(), packet.size())) return false;
        at += n;
    } while (at < data.size());
    return true;
}

// Called before the payload is touched, so a short request throws with the position unchanged by
// that read.
void Reader::Need(std::size_t n) const {
    if (at_ + n > data_.size()) throw ProtocolError("the request ends too early");
}

std::uint8_t Reader::U8() {
    Need(1);
    return data_[at_++];
}

std::uint16_t Reader::U16() {
    Need(2);
    const std::uint16_t v = static_cast<std::uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
    at_ += 2;
    return v;
}

std::uint32_t Reader::U32() {
    // The low half is read in a statement of its own because C++ does not fix the order in which
    // the two sides of | are evaluated. U64 does the same.
    const std::uint32_t low = U16();
    return low | (static_cast<std::uint32_t>(U16()) << 16);
}

std::uint64_t Reader::U64() {
    const std::uint64_t low = U32();
    return low | (static_cast<std::uint64_t>(U32()) << 32);
}

std::vector<std::uint8_t> Reader::Bytes(std::size_t n) {
    Need(n);
    std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
}

std::string Reader::Ucs2(std::size_t characters) {
    std::u16string text;
    for (std::size_t i = 0; i < characters; ++i) text += static_cast<char16_t>(U16());
    return Utf16ToUtf8(text);
}

Writer& Writer::U8(std::uint8_t v) {
    data_.push_back(v);
    return *this;
}

Writer& Writer::U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
Writer& Writer::U16BE(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v >> 8)).U8(static_cast<std::uint8_t>(v)); }
Writer& Writer::U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
Writer& Writer::U64(std::uint64_t v) { return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32)); }

Writer& Writer::Bytes(const std::vector<std::uint8_t>& v) {
    data_.insert(data_.end(), v.begin(), v.end());
    return *this;
}

Writer& Writer::Ucs2(const std::string& utf8) {
    for (char16_t c : Utf8ToUtf16(utf8)) U16(static_cast<std::uint16_t>(c));
    return *this;
}

Writer& Writer::BVarchar(const std::string& utf8) {
    // Counts UTF-16 units, not UTF-8 bytes: "é" is two bytes but counts as 1, and a character
    // outside the basic plane counts as 2.
    U8(static_cast<std::uint8_t>(Utf8ToUtf16(utf8).size()));
    return Ucs2(utf8);
}

Writer& Writer::UsVarchar(const std::string& utf8) {
    U16(static_cast<std::uint16_t>(Utf8ToUtf16(utf8).size()));
    return Ucs2(utf8);
}

// Needs two placeholder bytes already written at `at`; they are not counted themselves. With `at`
// 1 and 11 bytes in all, the length is 8, stored low byte first.
void Writer::PatchLength16(std::size_t at) {
    const std::size_t length = data_.size() - at - 2;
    data_[at] = static_cast<std::uint8_t>(length);
    data_[at + 1] = static_cast<std::uint8_t>(length >> 8);
}

std::u16string Utf8ToUtf16(const std::string& utf8) {
    return common::EncodeUtf16(common::CodePage("UTF-8").ToUnicode(utf8));
}

std::string Utf16ToUtf8(const std::u16string& text) { return common::EncodeUtf8(common::DecodeUtf16(text)); }

} // namespace tdssim
