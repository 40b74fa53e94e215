/*
 * Translates between the bytes of TDS values and the Value struct. A type description is read or
 * written first, and the same TypeInfo then tells ReadValue and WriteValue which length prefix and
 * layout the value has. ReadValue only finds the value's extent and null mark; FromBytes checks
 * the size and decodes the content. Dates pass through as ISO text, with common::DateTime, a count
 * of days with a fraction, as the step between. Writing covers fewer types than reading, and
 * malformed or unsupported input raises ProtocolError.
 */
#include "TdsValue.h"

#include "common/CodePage.h"
#include "common/DateTime.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tdssim {

const std::vector<std::uint8_t> kChineseCollation = {0x04, 0x08, 0xD0, 0x00, 0x00};

namespace {

// The database's own code page, as SQL Server keeps varchar: a character
// outside it is stored as "?" (FreeTDS calls the same collation GB18030).
const common::CodePage& CollationCodePage() {
    // Built on first use and shared from then on; C++ runs this initialisation once even if
    // several connection threads arrive together.
    static const common::CodePage page("CP936");
    return page;
}

bool IsCharType(std::uint8_t t) { return t == kBigVarChar || t == kBigChar || t == kText; }
bool IsNCharType(std::uint8_t t) { return t == kNVarChar || t == kNChar || t == kNText; }
// Values of these types have a 16-bit length in front, those of IsLongLenType a 32-bit one.
bool IsShortLenType(std::uint8_t t) { return t == kBigVarChar || t == kBigChar || t == kNVarChar || t == kNChar; }
bool IsLongLenType(std::uint8_t t) { return t == kText || t == kNText; }

// SIZE_MAX marks a type whose values carry their own length. Zero cannot be that mark, as it is
// the real size of kNull.
std::size_t FixedSize(std::uint8_t t) {
    switch (t) {
    case kNull: return 0;
    case kInt1: case kBit: return 1;
    case kInt2: return 2;
    case kInt4: return 4;
    case kInt8: case kFloat8: case kDateTime: return 8;
    default: return SIZE_MAX;
    }
}

// Sign-extends inputs shorter than eight bytes: {0xFE, 0xFF} gives 0xFFFE, and filling the bits
// from 16 up makes it -2. Eight bytes are left out of that step because they fill the result
// already and a shift by 64 is undefined.
long long LittleEndian(const std::vector<std::uint8_t>& b) {
    unsigned long long v = 0;
    for (std::size_t i = b.size(); i > 0; --i) v = (v << 8) | b[i - 1];
    if (!b.empty() && b.size() < 8 && (b.back() & 0x80)) v |= ~0ULL << (8 * b.size()); // sign
    return static_cast<long long>(v);
}

const common::DateTime kDay1900 = 2; // 1900-01-01 in days since 1899-12-30

std::string FormatTime(common::DateTime t) {
    const auto f = common::DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.millisecond);
    return buf;
}

Value TextValue(std::string utf8) {
    Value v;
    v.kind = Value::Text;
    v.text = std::move(utf8);
    return v;
}

// The sizes a value of each fixed-layout type may have on the wire.
bool SizeFits(std::uint8_t type, std::size_t n) {
    switch (type) {
    case kInt1: case kBit: case kBitN: return n == 1;
    case kInt2: return n == 2;
    case kInt4: return n == 4;
    case kInt8: return n == 8;
    case kIntN: return n == 1 || n == 2 || n == 4 || n == 8;
    case kFloat8: return n == 8;
    case kFloatN: return n == 4 || n == 8;
    case kDateTime: return n == 8;
    case kDateTimeN: return n == 4 || n == 8;
    case kDateN: return n == 3;
    // Three to five bytes of time and three of date; the type with an offset below has two more.
    case kDateTime2N: return n >= 6 && n <= 8;
    case kDateTimeOffsetN: return n >= 8 && n <= 10;
    // Texts may have any length, and FromBytes turns away the types it does not know.
    default: return true;
    }
}

// The size is checked first because the cases below index the bytes without looking at the length
// again.
Value FromBytes(std::uint8_t type, const std::vector<std::uint8_t>& b, std::uint8_t scale) {
    if (!SizeFits(type, b.size())) throw ProtocolError("a value of " + std::to_string(b.size()) + " bytes for type " +
                                                       std::to_string(type));
    Value v;
    switch (type) {
    case kInt1: case kBit: case kInt2: case kInt4: case kInt8: case kIntN: case kBitN:
        v.kind = Value::Integer;
        // A single byte is unsigned, so 0xFF is 255; going through LittleEndian it would become
        // -1.
        v.integer = type == kInt1 || b.size() == 1 ? b[0] : LittleEndian(b);
        return v;
    case kFloat8: case kFloatN: {
        v.kind = Value::Real;
        // Copies the bits as they arrive, which relies on the host being little-endian like the
        // wire.
        if (b.size() == 8) std::memcpy(&v.real, b.data(), 8);
        else {
            float f;
            std::memcpy(&f, b.data(), 4);
            v.real = f;
        }
        return v;
    }
    case kDateTime: case kDateTimeN: {
        v.kind = Value::Time;
        if (b.size() == 4) { // SMALLDATETIME: days, minutes
            // The bytes 01 00 D0 02 are day 1 and minute 720, so 1900-01-02 12:00.
            const long long days = b[0] | (b[1] << 8), minutes = b[2] | (b[3] << 8);
            v.text = FormatTime(kDay1900 + days + minutes / 1440.0);
        } else {
            const long long days = LittleEndian({b.begin(), b.begin() + 4});
            // LittleEndian sign-extends four bytes; the mask undoes that for the ticks, which are
            // unsigned, while the days keep their sign for dates before 1900.
            const unsigned long long ticks = static_cast<unsigned long long>(LittleEndian({b.begin() + 4, b.end()})) & 0xFFFFFFFFULL;
            // A tick is 1/300 s, so ticks * 10 / 3 gives milliseconds, rounded to whole ones: 300
            // ticks are 1000 ms, 1 tick is 3 ms and 2 ticks are 7 ms.
            v.text = FormatTime(kDay1900 + days + static_cast<double>(std::llround(ticks * 10.0 / 3.0)) / 86400000.0);
        }
        return v;
    }
    case kDateN: case kDateTime2N: {
        v.kind = Value::Time;
        // The date is the last three bytes and all before it is time; a plain date has none, which
        // leaves `units` at 0 and so midnight.
        const std::size_t timeBytes = type == kDateN ? 0 : b.size() - 3;
        unsigned long long units = 0;
        for (std::size_t i = timeBytes; i > 0; --i) units = (units << 8) | b[i - 1];
        const long long days = b[timeBytes] | (b[timeBytes + 1] << 8) | (b[timeBytes + 2] << 16); // since 0001-01-01
        double seconds = static_cast<double>(units);
        // The time counts units of 10^-scale seconds: 15000000 at scale 7 is 1.5 s. Anything finer
        // than a millisecond is rounded off below.
        for (int i = 0; i < scale; ++i) seconds /= 10;
        v.text = FormatTime(*common::EncodeDate(1, 1, 1) + days + std::round(seconds * 1000) / 86400000.0);
        return v;
    }
    case kDateTimeOffsetN: {
        // UTC time and date as DATETIME2's, then the offset in minutes: as a
        // datetime it is the local time of that offset, as SQL Server converts it.
        v.kind = Value::Time;
        const std::size_t timeBytes = b.size() - 5;
        unsigned long long units = 0;
        for (std::size_t i = timeBytes; i > 0; --i) units = (units << 8) | b[i - 1];
        const long long days = b[timeBytes] | (b[timeBytes + 1] << 8) | (b[timeBytes + 2] << 16);
        // The 16-bit signed type keeps offsets west of UTC negative: the bytes C4 FF are -60
        // minutes.
        const auto offset = static_cast<std::int16_t>(b[timeBytes + 3] | (b[timeBytes + 4] << 8));
        double seconds = static_cast<double>(units);
        for (int i = 0; i < scale; ++i) seconds /= 10;
        // Adding the offset as a fraction of a day carries over midnight by itself: 23:30 UTC at
        // +60 minutes becomes 00:30 on the next day.
        v.text = FormatTime(*common::EncodeDate(1, 1, 1) + days + std::round(seconds * 1000) / 86400000.0 +
                            offset / 1440.0);
        return v;
    }
    default:
        if (IsNCharType(type)) {
            std::u16string text;
            // Joins byte pairs, low byte first; an odd byte at the end is ignored.
            for (std::size_t i = 0; i + 1 < b.size(); i += 2) text += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
            return TextValue(Utf16ToUtf8(text));
        }
        if (IsCharType(type)) return TextValue(CollationCodePage().ToUtf8(std::string(b.begin(), b.end())));
        throw ProtocolError("a parameter of type " + std::to_string(type) + " is not understood");
    }
}

} // namespace

// Consumes exactly the bytes that belong to the type, leaving the reader at what follows. An
// unknown type has to throw, since without its layout nothing after it could be found.
TypeInfo ReadTypeInfo(Reader& in) {
    TypeInfo info;
    info.type = in.U8();
    if (FixedSize(info.type) != SIZE_MAX) {
        info.maxLength = static_cast<std::uint32_t>(FixedSize(info.type));
    } else if (info.type == kDateN) {
        info.maxLength = 3;
    } else if (info.type == kDateTime2N || info.type == kDateTimeOffsetN) {
        info.scale = in.U8();
    } else if (IsShortLenType(info.type)) {
        info.maxLength = in.U16();
    } else if (IsLongLenType(info.type)) {
        info.maxLength = in.U32();
    } else if (info.type == kIntN || info.type == kBitN || info.type == kFloatN || info.type == kDateTimeN) {
        info.maxLength = in.U8();
    } else {
        throw ProtocolError("TYPE_INFO " + std::to_string(info.type) + " is not understood");
    }
    // The collation follows the length, for every text type, so it is read after the branches
    // above.
    if (IsCharType(info.type) || IsNCharType(info.type)) info.collation = in.Bytes(5);
    return info;
}

void WriteTypeInfo(Writer& out, const TypeInfo& info) {
    out.U8(info.type);
    // Nothing follows the type byte for these. The date type has to be caught here, or the last
    // branch would write a length byte for it.
    if (FixedSize(info.type) != SIZE_MAX || info.type == kDateN) {
    } else if (info.type == kDateTime2N || info.type == kDateTimeOffsetN) {
        out.U8(info.scale);
    } else if (IsShortLenType(info.type)) {
        out.U16(static_cast<std::uint16_t>(info.maxLength));
    } else if (IsLongLenType(info.type)) {
        out.U32(info.maxLength);
    } else {
        out.U8(static_cast<std::uint8_t>(info.maxLength));
    }
    // A TypeInfo without a collation gets the default one, so the five bytes are not left out and
    // the fields after them stay in place.
    if (IsCharType(info.type) || IsNCharType(info.type))
        out.Bytes(info.collation.empty() ? kChineseCollation : info.collation);
}

Value ReadValue(Reader& in, const TypeInfo& info) {
    const std::size_t fixed = FixedSize(info.type);
    if (fixed != SIZE_MAX) return fixed == 0 ? Value{} : FromBytes(info.type, in.Bytes(fixed), 0);
    // The (max) form is a 64-bit total, then chunks with a 32-bit length each, ended by a chunk of
    // length 0. "abc" may come as 3, 2 "ab", 1 "c", 0. The total serves only to recognise null;
    // the size of the data comes from the chunks.
    if (IsShortLenType(info.type) && info.maxLength == 0xFFFF) { // PLP
        const std::uint64_t total = in.U64();
        if (total == ~0ULL) return Value{};
        std::vector<std::uint8_t> all;
        for (std::uint32_t chunk = in.U32(); chunk != 0; chunk = in.U32()) {
            const auto part = in.Bytes(chunk);
            all.insert(all.end(), part.begin(), part.end());
        }
        return FromBytes(info.type, all, 0);
    }
    if (IsShortLenType(info.type)) {
        const std::uint16_t n = in.U16();
        // Null has a mark of its own because length 0 is a valid empty text.
        return n == 0xFFFF ? Value{} : FromBytes(info.type, in.Bytes(n), 0);
    }
    if (IsLongLenType(info.type)) {
        const std::uint32_t n = in.U32();
        return n == 0xFFFFFFFF ? Value{} : FromBytes(info.type, in.Bytes(n), 0);
    }
    const std::uint8_t n = in.U8();
    // These types have no empty value, so length 0 is free to mean null.
    return n == 0 ? Value{} : FromBytes(info.type, in.Bytes(n), info.scale);
}

// On text that cannot be parsed it returns false and leaves `days` and `ticks` as they were.
bool DateTimeParts(const std::string& text, std::int32_t& days, std::uint32_t& ticks) {
    const auto t = common::ParseIsoDateTime(text);
    if (!t) return false;
    const double sinceDay1900 = *t - kDay1900;
    // Rounding down keeps the time of day positive before 1900 too: noon on 1899-12-31 is -0.5,
    // which gives day -1 and 12960000 ticks.
    days = static_cast<std::int32_t>(std::floor(sinceDay1900));
    // Rounding to whole milliseconds first removes the floating-point error of the day fraction;
    // then 10 ms become 3 ticks.
    const double ms = std::round((sinceDay1900 - days) * 86400000.0);
    ticks = static_cast<std::uint32_t>(std::llround(ms * 3.0 / 10.0));
    return true;
}

// The kind of the value need not match the column's type: numbers, texts and times are converted
// to what the type calls for. A null is written as length 0, or as 0xFFFF for the text types.
void WriteValue(Writer& out, const TypeInfo& info, const Value& value) {
    const std::uint8_t t = info.type;
    const bool null = value.kind == Value::Null;
    // Reals round to the nearest integer, 2.5 to 3, and a text that does not begin with a number
    // counts as 0.
    auto integer = [&]() -> long long {
        if (value.kind == Value::Integer) return value.integer;
        if (value.kind == Value::Real) return std::llround(value.real);
        return std::atoll(value.text.c_str());
    };
    if (t == kIntN || t == kBitN) {
        if (null) { out.U8(0); return; }
        const long long v = integer();
        out.U8(static_cast<std::uint8_t>(info.maxLength));
        // Low byte first, in the declared width: 300 in four bytes is 2C 01 00 00. Bytes beyond
        // the width are dropped.
        for (std::uint32_t i = 0; i < info.maxLength; ++i) out.U8(static_cast<std::uint8_t>(v >> (8 * i)));
    } else if (t == kFloatN) {
        if (null) { out.U8(0); return; }
        const double v = value.kind == Value::Real ? value.real : static_cast<double>(integer());
        // Written in eight bytes without consulting maxLength, so the column has to be declared
        // that wide.
        out.U8(8);
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        out.U64(bits);
    } else if (t == kDateTimeN) {
        std::int32_t days = 0;
        std::uint32_t ticks = 0;
        // A text that is not a date goes out as null instead of raising an error.
        if (null || !DateTimeParts(value.text, days, ticks)) { out.U8(0); return; }
        out.U8(8).U32(static_cast<std::uint32_t>(days)).U32(ticks);
    } else if (t == kDateTime2N) {
        const auto parsed = null ? std::nullopt : common::ParseIsoDateTime(value.text);
        if (!parsed) { out.U8(0); return; }
        const double sinceYear1 = *parsed - *common::EncodeDate(1, 1, 1);
        const long long day = static_cast<long long>(std::floor(sinceYear1));
        // Seconds since midnight, in whole milliseconds, then scaled to units of 10^-scale s:
        // 00:00:01.5 at scale 7 is 15000000.
        double units = std::round((sinceYear1 - static_cast<double>(day)) * 86400000.0) / 1000.0;
        for (int i = 0; i < info.scale; ++i) units *= 10;
        // The smallest width that holds a whole day: 8640000 units at scale 2 fit in 24 bits,
        // 864000000 at scale 4 in 32, and 864000000000 at scale 7 in 40.
        const int timeBytes = info.scale <= 2 ? 3 : info.scale <= 4 ? 4 : 5;
        out.U8(static_cast<std::uint8_t>(timeBytes + 3));
        const auto u = static_cast<unsigned long long>(std::llround(units));
        for (int i = 0; i < timeBytes; ++i) out.U8(static_cast<std::uint8_t>(u >> (8 * i)));
        for (int i = 0; i < 3; ++i) out.U8(static_cast<std::uint8_t>(day >> (8 * i)));
    } else if (t == kBigVarChar || t == kNVarChar || t == kBigChar || t == kNChar) {
        if (null) { out.U16(0xFFFF); return; }
        std::string text = value.kind == Value::Text || value.kind == Value::Time ? value.text
                           : value.kind == Value::Integer ? std::to_string(value.integer)
                                                          : std::to_string(value.real);
        std::vector<std::uint8_t> bytes;
        if (t == kNVarChar) {
            for (char16_t c : Utf8ToUtf16(text)) {
                bytes.push_back(static_cast<std::uint8_t>(c));
                bytes.push_back(static_cast<std::uint8_t>(c >> 8));
            }
        } else {
            // Lengths and padding count bytes of the code page, not characters: a Chinese
            // character takes two bytes of a column's width.
            const std::string local = CollationCodePage().FromUtf8(text);
            bytes.assign(local.begin(), local.end());
        }
        // A fixed-width column comes padded with blanks to its width.
        if (t == kBigChar)
            while (bytes.size() < info.maxLength) bytes.push_back(' ');
        if (t == kNChar)
            while (bytes.size() + 1 < info.maxLength) bytes.insert(bytes.end(), {' ', 0});
        out.U16(static_cast<std::uint16_t>(bytes.size())).Bytes(bytes);
    } else {
        // The fixed-size types, kDateN, kDateTimeOffsetN and the long texts can be read but not
        // written, so result columns must be declared with the types handled above.
        throw ProtocolError("a value of type " + std::to_string(t) + " cannot be written");
    }
}

} // namespace tdssim
