// Texts are held as 8-bit strings in the workstation's code page (the
// locale's character set); the wire and the databases carry UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

class CodePage {
public:
    explicit CodePage(std::string charset);

    // The locale's character set (call setlocale first). The plain C locale
    // reports ASCII; it is taken as UTF-8, as a usual Linux machine has it.
    static const CodePage& System();

    const std::string& Name() const { return charset_; }
    // Whether this system knows the character set and it writes ASCII as
    // ASCII (UTF-16, say, does not), so bytes like STX and "|" keep their meaning.
    bool KnownAndAsciiCompatible() const;
    bool IsUtf8() const { return utf8_; }

    // A character the code page cannot hold becomes "?".
    std::string FromUnicode(std::u32string_view text) const;
    // Bytes that do not belong to the code page become U+FFFD.
    std::u32string ToUnicode(std::string_view text) const;

    // Whether every byte of `text` belongs to a character of this code page.
    bool IsValid(std::string_view text) const;

    // The length of the longest start of `text` that holds at most `maxBytes`
    // bytes and ends between two characters of this code page.
    std::size_t FittingPrefix(std::string_view text, std::size_t maxBytes) const;

    std::string FromUtf8(std::string_view utf8) const;
    std::string ToUtf8(std::string_view text) const;

private:
    std::string charset_;
    bool utf8_;
};

std::string EncodeUtf8(std::u32string_view text);
// UTF-16 with surrogate pairs; a lone surrogate is kept as it is.
std::u16string EncodeUtf16(std::u32string_view text);
std::u32string DecodeUtf16(std::u16string_view text);

// Strict UTF-8 (RFC 3629): a stray continuation byte, a truncated sequence,
// an overlong form, a surrogate, a value above U+10FFFF and the bytes F5 to
// FF are all refused with nullopt.
std::optional<std::u32string> DecodeUtf8Strict(std::string_view bytes);

// A literal of the source (UTF-8) in the system code page.
inline std::string Sys(std::string_view utf8) { return CodePage::System().FromUtf8(utf8); }

} // namespace common
