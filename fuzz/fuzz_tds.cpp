// What tds-sim reads from a client: the pre-login, the login, SQL batches
// (of TDS 7.2 on and of 7.1, cut into statements and translated) and RPC
// calls.
#include "SqlTranslation.h"
#include "TdsBatch.h"
#include "TdsRequest.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<std::uint8_t> payload(data + 1, data + size);
    try {
        const bool allHeaders = (data[0] / 4) % 2 == 0;
        switch (data[0] % 4) {
        case 0: (void)tdssim::ParseLogin7(payload); break;
        case 1:
            for (const std::string& statement : tdssim::SplitBatch(tdssim::ParseSqlBatch(payload, allHeaders))) {
                try {
                    (void)tdssim::PadFixedWidthColumns(tdssim::ToSqlite(statement), {{"LOCKNO", 20}, {"CODE", 6}});
                } catch (const tdssim::SqlRefused&) {
                }
            }
            break;
        case 3: (void)tdssim::ParsePreloginEncryption(payload); break;
        default:
            for (const auto& call : tdssim::ParseRpc(payload, allHeaders))
                for (const auto& p : call.params) {
                    tdssim::Writer out;
                    try {
                        tdssim::WriteTypeInfo(out, p.type);
                        tdssim::WriteValue(out, p.type, p.value); // as an output parameter goes back
                    } catch (const tdssim::ProtocolError&) {
                    }
                }
        }
    } catch (const tdssim::ProtocolError&) {
        // Refused, as the connection would be.
    }
    return 0;
}
