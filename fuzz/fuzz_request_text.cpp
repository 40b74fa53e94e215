// Bytes off the wire: UTF-8 decoding, conversion to the code page, and the
// date-time and copy-flag texts of a request.
#include "common/CodePage.h"
#include "door/RequestValues.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const common::CodePage gbk("GBK");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto text = common::DecodeUtf8Strict(bytes)) {
        const std::string utf8 = common::EncodeUtf8(*text);
        if (utf8 != bytes) __builtin_trap(); // strict UTF-8 round-trips exactly
        (void)gbk.FromUnicode(*text);
    }
    (void)gbk.ToUnicode(bytes);
    (void)kestavel::ReadRequestDateTime(bytes, 2026);
    (void)kestavel::ReadIsCopy(bytes);
    return 0;
}
