/*
 * Converts text between an 8-bit character set and Unicode, with UTF-32 code points as the middle
 * form each way. A UTF-8 page is encoded and decoded by the code here; any other page goes through
 * a CharsetConverter. The CodePage conversions report no errors: bytes that do not decode come in
 * as U+FFFD, and characters the page cannot take go out as '?'. IsValid and FittingPrefix rest on
 * that, judging bytes by what ToUnicode makes of them.
 */
#include "common/CodePage.h"

#include "common/TextUtil.h"

#include "CharsetConverter.h"

#include <optional>

namespace common {

namespace {

bool IsUtf8Name(const std::string& name) {
    std::string u = ToUpperAscii(name);
    return u == "UTF-8" || u == "UTF8";
}

// Expects a value the caller has already checked. The lead byte's high bits give the length and
// the following bytes carry six bits each: U+20AC falls in the three-byte range and becomes E2 82
// AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

// Members are initialised in the order of their declaration, so charset_ has to be declared before
// utf8_, which is worked out from it after the move.
CodePage::CodePage(std::string charset) : charset_(std::move(charset)), utf8_(IsUtf8Name(charset_)) {}

const CodePage& CodePage::System() {
    // Built at the first call and kept, so a locale changed after that does not change the page.
    static const CodePage page(SystemCharsetName());
    return page;
}

std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps the output
    // valid UTF-8 for any input.
    for (char32_t c : text) AppendUtf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? U'\uFFFD' : c);
    return out;
}

std::u16string EncodeUtf16(std::u32string_view text) {
    std::u16string out;
    for (char32_t c : text) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            // A lone surrogate passes through as it is, and DecodeUtf16 keeps one too, so unpaired
            // units survive the way there and back.
            out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return out;
}

std::u32string DecodeUtf16(std::u16string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a high half followed at once by a low half is joined, and ++i then uses up the
        // second unit. At the end of the text a high half stands alone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        out += c;
    }
    return out;
}

std::optional<std::u32string> DecodeUtf8Strict(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<char32_t>(b0);
            ++i;
            continue;
        }
        int len;
        char32_t c;
        char32_t min;
        // `min` is the smallest code point that needs this length. It lets the check below refuse
        // overlong forms: E0 80 AF decodes to 0x2F, which is under 0x800.
        if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; c = b0 & 0x1F; min = 0x80; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; c = b0 & 0x0F; min = 0x800; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; c = b0 & 0x07; min = 0x10000; }
        else return std::nullopt; // continuation byte as lead, C0/C1, F5..FF
        // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
        // below inside the buffer.
        if (i + static_cast<std::size_t>(len) > n) return std::nullopt;
        for (int k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out += c;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

bool CodePage::KnownAndAsciiCompatible() const {
    if (utf8_) return true;
    CharsetConverter cv(charset_.c_str(), "UTF-32LE");
    // "A|" in UTF-32LE. A page qualifies when both characters come out as their single ASCII
    // bytes; a set with wider units would add bytes and fail the comparison.
    const char ascii[8] = {'A', 0, 0, 0, '|', 0, 0, 0};
    std::string out;
    return cv.ok() && cv.Convert(ascii, sizeof ascii, out) && out == "A|";
}

std::string CodePage::FromUnicode(std::u32string_view text) const {
    if (utf8_) return EncodeUtf8(text);
    std::string out;
    // ASCII goes as it is: the converter is opened for the first character
    // beyond it, and never for a text of ASCII alone (a room number, a name).
    std::optional<CharsetConverter> cv;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        if (!cv) cv.emplace(charset_.c_str(), "UTF-32LE");
        // Laid out byte by byte, so the order is little-endian on any machine. Characters are
        // converted one at a time, so one the page lacks costs a single '?' and not the whole
        // text.
        const char le[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                            static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
        std::string one;
        if (cv->ok() && cv->Convert(le, 4, one) && !one.empty()) out += one;
        else out += '?';
    }
    return out;
}

std::u32string CodePage::ToUnicode(std::string_view text) const {
    if (utf8_) {
        // Invalid sequences in our own 8-bit text: decode what is valid.
        std::u32string out;
        std::size_t i = 0;
        while (i < text.size()) {
            // A piece is one byte and up to three continuation bytes after it. E2 82 41 splits
            // into E2 82, which is incomplete and gives one U+FFFD, and 41, which gives "A".
            std::size_t j = i + 1;
            while (j < text.size() && j - i < 4 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
            auto piece = DecodeUtf8Strict(text.substr(i, j - i));
            if (piece) out += *piece;
            else out += U'\uFFFD';
            i = j;
        }
        return out;
    }
    std::optional<CharsetConverter> cv; // opened for the first byte beyond ASCII
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80 && !cv) cv.emplace("UTF-32LE", charset_.c_str());
        // The converter is asked only for a byte beyond ASCII, and the line above has opened it by
        // then.
        if (b < 0x80 || !cv->ok()) {
            out += b < 0x80 ? static_cast<char32_t>(b) : U'\uFFFD';
            ++i;
            continue;
        }
        // Multi-byte code pages: try the shortest sequence that converts.
        bool done = false;
        // In GBK the bytes D6 D0 are one character: length 1 gives none, length 2 gives the four
        // bytes of U+4E2D. Asking for exactly four bytes of output refuses a result of no
        // character or of several.
        for (std::size_t len = 1; len <= 4 && i + len <= text.size() && !done; ++len) {
            std::string u32;
            if (cv->Convert(text.data() + i, len, u32) && u32.size() == 4) {
                out += static_cast<char32_t>(static_cast<unsigned char>(u32[0]) |
                                             (static_cast<unsigned char>(u32[1]) << 8) |
                                             (static_cast<unsigned char>(u32[2]) << 16) |
                                             (static_cast<unsigned char>(u32[3]) << 24));
                i += len;
                done = true;
            }
        }
        if (!done) {
            // Only one byte is given up, so decoding starts again at the very next one.
            out += U'\uFFFD';
            ++i;
        }
    }
    return out;
}

std::string CodePage::FromUtf8(std::string_view utf8) const {
    if (utf8_) return std::string(utf8);
    return FromUnicode(CodePage("UTF-8").ToUnicode(utf8));
}

bool CodePage::IsValid(std::string_view text) const {
    // Here U+FFFD may be a genuine character of the text, so the strict decoder decides instead of
    // a search for it.
    if (utf8_) return DecodeUtf8Strict(text).has_value();
    // No code page other than UTF-8 holds U+FFFD: it stands for a bad byte.
    return ToUnicode(text).find(U'\uFFFD') == std::u32string::npos;
}

std::size_t CodePage::FittingPrefix(std::string_view text, std::size_t maxBytes) const {
    if (text.size() <= maxBytes) return text.size();
    // A cut inside a character decodes differently from the whole text at
    // that place; no character of any code page is longer than four bytes.
    const std::u32string whole = ToUnicode(text);
    // Tries maxBytes and up to three bytes less; adding 4 to n avoids a subtraction that would
    // wrap for a small maxBytes. With "a" and C3 A9 in UTF-8 and room for 2, the head of 2 ends in
    // U+FFFD and does not match, so the answer is 1.
    for (std::size_t n = maxBytes; n + 4 > maxBytes && n > 0; --n) {
        const std::u32string head = ToUnicode(text.substr(0, n));
        if (whole.compare(0, head.size(), head) == 0) return n;
    }
    return 0;
}

std::string CodePage::ToUtf8(std::string_view text) const {
    // Bytes of a UTF-8 page are copied unchecked, so invalid ones stay as they are.
    if (utf8_) return std::string(text);
    return EncodeUtf8(ToUnicode(text));
}

} // namespace common
