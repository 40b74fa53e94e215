/*
 * Converts by way of UTF-16, the form the Windows functions work with: UTF-32LE input is turned
 * into UTF-16 by hand and then into the code page, and input in a code page takes the same way
 * back. The constructor only maps both names to numbers, so there is no handle to open or release.
 * ok() decides from these numbers whether the pair can be converted, and Convert refuses when it
 * cannot.
 */
#include "CharsetConverter.h"

#include "common/CodePage.h"
#include "common/TextUtil.h"

#include <windows.h>

#include <cstdlib>

namespace common {

namespace {

constexpr int kUtf32 = -1; // not a Windows code page: the UTF-32LE side

// 0 stands for a name not known here, which ok() refuses. "CP936" gives 936 from the digits after
// the prefix.
int CodePageNumber(const char* name) {
    const std::string upper = ToUpperAscii(name);
    if (upper == "UTF-32LE") return kUtf32;
    if (upper == "UTF-8" || upper == "UTF8") return CP_UTF8;
    if (upper == "GBK" || upper == "GB2312") return 936;
    if (upper.rfind("CP", 0) == 0) return std::atoi(upper.c_str() + 2);
    return 0;
}

std::wstring Utf32ToUtf16(const char* in, std::size_t len) {
    std::u32string text;
    for (std::size_t i = 0; i + 4 <= len; i += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(in + i);
        text += static_cast<char32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<char32_t>(b[3]) << 24));
    }
    const std::u16string wide = EncodeUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

void AppendUtf32(std::string& out, char32_t c) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>((c >> 8) & 0xFF);
    out += static_cast<char>((c >> 16) & 0xFF);
    out += static_cast<char>((c >> 24) & 0xFF);
}

} // namespace

CharsetConverter::CharsetConverter(const char* to, const char* from)
    : state_(nullptr), to_(CodePageNumber(to)), from_(CodePageNumber(from)) {}

CharsetConverter::~CharsetConverter() = default;

// Exactly one side is UTF-32LE; the other is a Windows code page.
bool CharsetConverter::ok() const { return (to_ == kUtf32) != (from_ == kUtf32) && to_ != 0 && from_ != 0; }

bool CharsetConverter::Convert(const char* in, std::size_t inLen, std::string& out) {
    if (!ok()) return false;
    // The Windows functions fail on a length of zero, so empty input is answered here.
    if (inLen == 0) return true;
    if (from_ == kUtf32) {
        const std::wstring wide = Utf32ToUtf16(in, inLen);
        BOOL usedDefault = FALSE;
        // With CP_UTF8 the function accepts neither this flag nor a pointer to usedDefault and
        // would fail. For other code pages the flag keeps a character from turning into a mere
        // look-alike, and usedDefault tells that one was replaced.
        const DWORD flags = to_ == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
        BOOL* defaulted = to_ == CP_UTF8 ? nullptr : &usedDefault;
        const int n = WideCharToMultiByte(static_cast<UINT>(to_), flags, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, defaulted);
        if (n <= 0) return false;
        std::string bytes(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(static_cast<UINT>(to_), flags, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                            nullptr, defaulted);
        if (usedDefault) return false;
        out += bytes;
        return true;
    }
    const int n = MultiByteToWideChar(static_cast<UINT>(from_), MB_ERR_INVALID_CHARS, in, static_cast<int>(inLen),
                                      nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(static_cast<UINT>(from_), MB_ERR_INVALID_CHARS, in, static_cast<int>(inLen), wide.data(), n);
    for (char32_t c : DecodeUtf16(std::u16string(wide.begin(), wide.end()))) AppendUtf32(out, c);
    return true;
}

std::string SystemCharsetName() {
    const UINT acp = GetACP();
    // CodePageNumber reads this form back: 936 becomes "CP936" and then 936 again.
    return acp == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(acp);
}

} // namespace common
