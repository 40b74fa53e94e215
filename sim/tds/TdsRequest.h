// What a client's requests say, read from their payloads: the login, a SQL
// batch, and RPC calls with their parameters. Throws ProtocolError on bytes
// that are not such a request.
#pragma once

#include "TdsValue.h"

#include <string>
#include <vector>

namespace tdssim {

struct Login7 {
    std::string user;
    std::string password;
    std::string database; // empty when the client names none
};

struct RpcParam {
    std::string name; // empty for a parameter given by position
    bool output = false;
    TypeInfo type;
    Value value;
};

struct RpcCall {
    std::string procedure; // "sp_executesql" for the well-known procedure 10
    std::vector<RpcParam> params;
};

// What a client's PRELOGIN says of encryption (MS-TDS's ENCRYPT_* values).
enum class ClientEncryption : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };
// ENCRYPTION from the option list; NotSupported when the client names none.
ClientEncryption ParsePreloginEncryption(const std::vector<std::uint8_t>& payload);

Login7 ParseLogin7(const std::vector<std::uint8_t>& payload);
std::string ParseSqlBatch(const std::vector<std::uint8_t>& payload);
std::vector<RpcCall> ParseRpc(const std::vector<std::uint8_t>& payload);

} // namespace tdssim
