// Bytes off a FIAS link: framing, the link's code page, and the records.
#include "common/CodePage.h"
#include "fias/FiasFramer.h"
#include "fias/FiasRecord.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestavel::fias;
    static const common::CodePage gbk("GBK");
    std::size_t dropped = 0;
    Framer framer(Framer::Handlers{
        [](const std::string& bytes) {
            if (bytes.size() > kMaxRecordBytes) __builtin_trap();
            const std::string text = common::EncodeUtf8(gbk.ToUnicode(bytes));
            std::string why;
            if (const auto record = ParseRecord(text, why)) {
                // What was read is written back as it came, its last "|" added
                // where the PMS left it out.
                const std::string ended = text.back() == '|' ? text : text + "|";
                if (text.size() > 2 && FormatRecord(*record) != ended) __builtin_trap();
            } else if (why.empty()) {
                __builtin_trap();
            }
        },
        [&](Framer::Fault, std::size_t bytes) { dropped += bytes; }});
    // In two pieces, as a socket may hand them over.
    const std::size_t half = size / 2;
    framer.Feed(std::string_view(reinterpret_cast<const char*>(data), half));
    framer.Feed(std::string_view(reinterpret_cast<const char*>(data) + half, size - half));
    return 0;
}
