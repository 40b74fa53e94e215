/*
 * Wraps one iconv descriptor, opened by the constructor and closed by the destructor if opening
 * worked. Convert can be called on it repeatedly.
 */
#include "CharsetConverter.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

namespace common {

namespace {
iconv_t Cd(void* state) { return static_cast<iconv_t>(state); }
} // namespace

CharsetConverter::CharsetConverter(const char* to, const char* from) : state_(iconv_open(to, from)) {}

CharsetConverter::~CharsetConverter() {
    if (ok()) iconv_close(Cd(state_));
}

bool CharsetConverter::ok() const { return Cd(state_) != reinterpret_cast<iconv_t>(-1); }

bool CharsetConverter::Convert(const char* in, std::size_t inLen, std::string& out) {
    // Back to the initial shift state, so that a call that failed midway leaves nothing behind for
    // this one.
    iconv(Cd(state_), nullptr, nullptr, nullptr, nullptr);
    char buf[64];
    char* src = const_cast<char*>(in);
    std::size_t left = inLen;
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        std::size_t r = iconv(Cd(state_), &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // E2BIG only means that buf is full: the loop goes on with the rest of the input.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    }
    char* dst = buf;
    std::size_t room = sizeof buf;
    // Writes the closing sequence a stateful character set may need.
    iconv(Cd(state_), nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return true;
}

std::string SystemCharsetName() {
    std::string name = nl_langinfo(CODESET);
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") name = "UTF-8";
    return name;
}

} // namespace common
