// Typed values as they cross TDS: the TYPE_INFO of a parameter or column, and
// a value read from or written in that type.
#pragma once

#include "TdsWire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tdssim {

enum TdsType : std::uint8_t {
    kNull = 0x1F, kInt1 = 0x30, kBit = 0x32, kInt2 = 0x34, kInt4 = 0x38, kDateTime = 0x3D, kFloat8 = 0x3E,
    kInt8 = 0x7F, kIntN = 0x26, kBitN = 0x68, kFloatN = 0x6D, kDateTimeN = 0x6F, kDateN = 0x28, kDateTime2N = 0x2A,
    kDateTimeOffsetN = 0x2B,
    kText = 0x23, kNText = 0x63, kBigVarChar = 0xA7, kBigChar = 0xAF, kNVarChar = 0xE7, kNChar = 0xEF,
};

struct TypeInfo {
    std::uint8_t type = kNull;
    std::uint32_t maxLength = 0;       // the declared size in bytes (0xFFFF: a (max) type)
    std::uint8_t scale = 0;            // DATETIME2N, DATETIMEOFFSETN
    std::vector<std::uint8_t> collation; // 5 bytes for the text types
};

struct Value {
    enum Kind { Null, Integer, Real, Text, Time } kind = Null;
    long long integer = 0;
    double real = 0;
    std::string text; // Text: UTF-8; Time: "yyyy-mm-dd hh:nn:ss.fff"
};

// The collation of every text column and varchar parameter:
// Chinese_PRC_CI_AS, whose code page is 936 (GB18030 to FreeTDS).
extern const std::vector<std::uint8_t> kChineseCollation;

TypeInfo ReadTypeInfo(Reader& in);
void WriteTypeInfo(Writer& out, const TypeInfo& info);
// Texts of a varchar type are in the collation's code page, converted to UTF-8.
Value ReadValue(Reader& in, const TypeInfo& info);
void WriteValue(Writer& out, const TypeInfo& info, const Value& value);

// "yyyy-mm-dd hh:nn:ss[.fff]" as TDS's DATETIME: days since 1900-01-01 and 1/300 s.
bool DateTimeParts(const std::string& text, std::int32_t& days, std::uint32_t& ticks);

} // namespace tdssim
