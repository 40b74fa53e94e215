// What the encoder reads off a card, and the period text a caller hands in.
#include "Encodings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int model : {258, 480}) {
        const int kind = wardlen::CardKind(text);
        const int number = wardlen::CardNumberOf(text, model);
        if (kind < 0 || kind > 14 || number < 0 || (kind == 0 && number != 0)) __builtin_trap();
    }
    const auto start = wardlen::ReadPeriodHalf(text, 0);
    const auto end = wardlen::ReadPeriodHalf(text, 12);
    if (start && end) (void)common::FormatPeriodText(*start, *end);
    return 0;
}
