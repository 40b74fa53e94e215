// The platform's character set conversion, behind one small class: iconv on
// POSIX systems, the Windows conversion functions on Windows.
#pragma once

#include <cstddef>
#include <string>

namespace common {

class CharsetConverter {
public:
    // Charset names as CodePage holds them: "UTF-32LE", "UTF-8", "GBK", "CP936".
    CharsetConverter(const char* to, const char* from);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;
    bool ok() const;
    // Converts in one go; false when the input holds something the target cannot take.
    bool Convert(const char* in, std::size_t inLen, std::string& out);

private:
    void* state_;
    int to_ = 0, from_ = 0;
};

// The system code page's name: the locale's character set (the bare C locale
// taken as UTF-8), or on Windows the ANSI code page as "CP<n>".
std::string SystemCharsetName();

} // namespace common
