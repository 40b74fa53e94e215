/*
 * Turns the raw payloads of login-time, batch, RPC and transaction messages into plain structs and
 * UTF-8 strings. The parsers are independent: each builds its own Reader over the payload and
 * keeps nothing between calls. ParseSqlBatch and ParseRpc skip the leading ALL_HEADERS block when
 * the caller says the protocol version has one. Texts arrive as UTF-16 and leave as UTF-8.
 */
#include "TdsRequest.h"

namespace tdssim {

namespace {

// The ALL_HEADERS block that starts a batch and an RPC request (TDS 7.2 on).
void SkipAllHeaders(Reader& in) {
    const std::uint32_t length = in.U32();
    if (length < 4) throw ProtocolError("ALL_HEADERS shorter than its length");
    // The length counts its own four bytes, so seeking to it from the payload's start lands on the
    // request proper: 22 leaves the reader at offset 22. Less than 4 would point back into the
    // field itself.
    in.Seek(length);
}

std::uint16_t U16BigEndian(Reader& in) {
    // The high byte needs a statement of its own, as the operands of | have no fixed order of
    // evaluation. 0x01 then 0x2C gives 300.
    const std::uint16_t high = in.U8();
    return static_cast<std::uint16_t>((high << 8) | in.U8());
}

} // namespace

EncryptOption ParsePreloginEncryption(const std::vector<std::uint8_t>& payload) {
    // Options: token, offset and length (big-endian), up to the terminator 0xFF.
    Reader in(payload);
    for (std::uint8_t token = in.U8(); token != 0xFF; token = in.U8()) {
        const std::uint16_t offset = U16BigEndian(in);
        const std::uint16_t length = U16BigEndian(in);
        // Offset and length are already read here, so skipping an option leaves the reader at the
        // next five-byte entry.
        if (token != 0x01) continue;
        if (length < 1) throw ProtocolError("an empty ENCRYPTION option");
        // The high bits ask for a client certificate; the low ones are the choice.
        const std::uint8_t value = Reader(payload, offset).U8() & 0x0F;
        if (value > 3) throw ProtocolError("an unknown ENCRYPTION value " + std::to_string(value));
        return static_cast<EncryptOption>(value);
    }
    return EncryptOption::NotSupported;
}

Login7 ParseLogin7(const std::vector<std::uint8_t>& payload) {
    Reader in(payload);
    in.Seek(4);
    const std::uint32_t tdsVersion = in.U32();
    // The offset and length pairs start at byte 36. Offsets count from the payload's start,
    // lengths count UTF-16 units and not bytes, hence the doubling for the password.
    in.Seek(36);
    std::uint16_t offsets[9], lengths[9]; // host, user, password, app, server, extension, library, language, database
    for (int i = 0; i < 9; ++i) {
        offsets[i] = in.U16();
        lengths[i] = in.U16();
    }
    auto text = [&](int i) { return Reader(payload, offsets[i]).Ucs2(lengths[i]); };
    Login7 login;
    login.tdsVersion = tdsVersion;
    login.user = text(1);
    // The password travels with each byte's nibbles swapped and XORed with 0xA5.
    const std::vector<std::uint8_t> scrambled = Reader(payload, offsets[2]).Bytes(2u * lengths[2]);
    std::u16string password;
    auto plain = [](std::uint8_t b) {
        b ^= 0xA5;
        return static_cast<std::uint8_t>((b << 4) | (b >> 4));
    };
    // Two bytes make one little-endian unit. 0xB3 on the wire is 0x16 after the XOR and 0x61, an
    // "a", after the swap.
    for (std::size_t i = 0; i + 1 < scrambled.size(); i += 2)
        password += static_cast<char16_t>(plain(scrambled[i]) | (plain(scrambled[i + 1]) << 8));
    login.password = Utf16ToUtf8(password);
    login.database = text(8);
    return login;
}

TransactionRequest ParseTransactionRequest(const std::vector<std::uint8_t>& payload) {
    Reader in(payload);
    SkipAllHeaders(in);
    TransactionRequest r;
    r.type = in.U16();
    auto skipName = [&] { in.Seek(in.Position() + static_cast<std::size_t>(in.U8()) * 2); };
    if (r.type == 5) { // TM_BEGIN_XACT: isolation level, name
        r.kind = TransactionRequest::Kind::Begin;
        in.U8();
        skipName();
    } else if (r.type == 7 || r.type == 8) { // TM_COMMIT_XACT, TM_ROLLBACK_XACT: name, flags
        r.kind = r.type == 7 ? TransactionRequest::Kind::Commit : TransactionRequest::Kind::Rollback;
        skipName();
        r.beginAfter = (in.U8() & 0x01) != 0;
    }
    return r;
}

std::string ParseSqlBatch(const std::vector<std::uint8_t>& payload, bool allHeaders) {
    Reader in(payload);
    if (allHeaders) SkipAllHeaders(in);
    std::u16string text;
    while (!in.AtEnd()) text += static_cast<char16_t>(in.U16());
    return Utf16ToUtf8(text);
}

std::vector<RpcCall> ParseRpc(const std::vector<std::uint8_t>& payload, bool allHeaders) {
    Reader in(payload);
    if (allHeaders) SkipAllHeaders(in);
    std::vector<RpcCall> calls;
    while (!in.AtEnd()) {
        RpcCall call;
        const std::uint16_t nameLength = in.U16();
        if (nameLength == 0xFFFF) {
            // 0xFFFF in place of a name length announces a procedure number: 10 gets its name, 13
            // becomes "#13".
            const std::uint16_t id = in.U16();
            call.procedure = id == 10 ? "sp_executesql" : "#" + std::to_string(id);
        } else {
            call.procedure = in.Ucs2(nameLength);
        }
        in.U16(); // option flags
        while (!in.AtEnd()) {
            // Look one byte ahead: a separator is consumed and ends this call, another byte is the
            // parameter name's length and is put back for BVarchar.
            const std::size_t at = in.At();
            const std::uint8_t next = in.U8();
            if (next == 0x80 || next == 0xFF) break; // the next call of the batch
            in.Seek(at);
            RpcParam p;
            p.name = in.BVarchar();
            p.output = (in.U8() & 0x01) != 0;
            p.type = ReadTypeInfo(in);
            p.value = ReadValue(in, p.type);
            call.params.push_back(std::move(p));
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace tdssim
