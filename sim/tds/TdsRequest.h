// What a client's requests say, read from their payloads: the login, a SQL
// batch, and RPC calls with their parameters. Throws ProtocolError on bytes
// that are not such a request.
#pragma once

#include "TdsValue.h"

#include <string>
#include <vector>

namespace tdssim {

struct Login7 {
    std::uint32_t tdsVersion = 0; // 0x71000001 for TDS 7.1, 0x74000004 for 7.4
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

// The ENCRYPTION option of PRELOGIN, the client's and the server's answer:
// ENCRYPT_OFF (able to, the login only), ENCRYPT_ON, ENCRYPT_NOT_SUP, ENCRYPT_REQ.
enum class EncryptOption : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };
// ENCRYPTION from a client's option list; NotSupported when it names none.
EncryptOption ParsePreloginEncryption(const std::vector<std::uint8_t>& payload);

// A transaction-manager request (what a client with autocommit off sends
// instead of BEGIN/COMMIT/ROLLBACK TRANSACTION).
struct TransactionRequest {
    enum class Kind { Begin, Commit, Rollback, Other } kind = Kind::Other;
    std::uint16_t type = 0;    // the request's own number (5 begin, 7 commit, 8 rollback)
    bool beginAfter = false;   // commit or rollback, then begin a new one (fBeginXact)
};
TransactionRequest ParseTransactionRequest(const std::vector<std::uint8_t>& payload);

Login7 ParseLogin7(const std::vector<std::uint8_t>& payload);
// `allHeaders`: the request starts with ALL_HEADERS, as from TDS 7.2 on.
std::string ParseSqlBatch(const std::vector<std::uint8_t>& payload, bool allHeaders = true);
std::vector<RpcCall> ParseRpc(const std::vector<std::uint8_t>& payload, bool allHeaders = true);

} // namespace tdssim
