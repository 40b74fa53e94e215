/*
 * Converts card numbers, beds, locks and stay times to the fixed-width texts the encoder driver
 * takes, and turns card data and period texts back into numbers. The functions share no state: the
 * model argument alone picks the number base, decimal for kDecimalModel and hexadecimal otherwise.
 * When reading, CardDataText bounds the raw buffer, and CardKind and CardNumberOf work on such a
 * view. Text that is no number ends as 0 or nullopt.
 */
#include "Encodings.h"
#include "ReaderDriver.h"

#include "common/TextUtil.h"

#include <cstdio>

namespace wardlen {

namespace {

// Digits of `text` as a number in `base`; nullopt for no digits or a non-digit.
std::optional<long> NumberIn(std::string_view text, int base) {
    if (text.empty()) return std::nullopt;
    long value = 0;
    for (char c : text) {
        int d = common::HexDigitValue(c);
        // One digit outside the base voids the whole text: "12A" is nothing in base 10 but 298 in
        // base 16. Callers pass at most five characters, so the value cannot overflow a long.
        if (d < 0 || d >= base) return std::nullopt;
        value = value * base + d;
    }
    return value;
}

std::string Padded(long value, int width, int model) {
    return model == kDecimalModel ? common::DecimalPadded(value, width)
                                  : common::HexPadded(static_cast<unsigned long>(value), width);
}

} // namespace

// Card 256 becomes "900256" for the decimal model and "900100" for the others.
std::string CardNumberText(int cardNo, int model) { return "9" + Padded(cardNo, 5, model); }

std::string BedText(int bedNo, int model) { return Padded(bedNo, 2, model); }

// The decimal model also swaps the order, lock before floor: floor 3, lock 18 gives "1803" there
// and "0312" elsewhere.
std::string LockEntry(int floor, int lockId, int model) {
    return model == kDecimalModel ? common::DecimalPadded(lockId, 2) + common::DecimalPadded(floor, 2)
                                  : common::HexPadded(static_cast<unsigned>(floor), 2) +
                                        common::HexPadded(static_cast<unsigned>(lockId), 2);
}

std::string PaddedLockText(const std::string& entries) {
    std::string text = entries;
    // Text of 64 characters or more passes unchanged; nothing is cut off.
    if (text.size() < 64) text.append(64 - text.size(), '0');
    return text;
}

std::string TimeText(common::DateTime start, common::DateTime end) {
    auto part = [](common::DateTime t) {
        const auto f = common::DecodeDateTime(t);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d", f.year % 100, f.month, f.day, f.hour, f.minute);
        return std::string(buf);
    };
    return part(start) + part(end);
}

// The view points into the caller's buffer, so it must not outlive it.
std::string_view CardDataText(const char* data) {
    std::size_t n = 0;
    while (n < READER_CARD_DATA_SIZE && data[n] != '\0') ++n;
    return std::string_view(data, n);
}

int CardKind(std::string_view cardData) {
    if (cardData.empty()) return 0;
    const int digit = common::HexDigitValue(cardData[0]);
    // A first digit of F counts as no kind, like a character that is no hexadecimal digit.
    return digit < 0 || digit == 15 ? 0 : digit;
}

int CardNumberOf(std::string_view cardData, int model) {
    const int kind = CardKind(cardData);
    std::optional<long> number;
    // Clamping the start to the size keeps substr from throwing on empty data. Kind 14 has its
    // number one place later and one digit shorter, but not in the decimal model.
    if (model == kDecimalModel) number = NumberIn(cardData.substr(std::min<std::size_t>(1, cardData.size()), 5), 10);
    else if (kind == 14) number = NumberIn(cardData.substr(std::min<std::size_t>(2, cardData.size()), 4), 16);
    else number = NumberIn(cardData.substr(std::min<std::size_t>(1, cardData.size()), 5), 16);
    // A card without a kind carries no card number.
    return kind == 0 ? 0 : static_cast<int>(number.value_or(0));
}

std::optional<common::DateTime> ReadPeriodHalf(std::string_view period, std::size_t offset) {
    if (offset >= period.size()) return std::nullopt;
    const std::string_view half = period.substr(offset, 12);
    auto field = [&](std::size_t from, std::size_t length) -> std::optional<long> {
        if (from >= half.size()) return std::nullopt;
        return NumberIn(half.substr(from, length), 10);
    };
    const auto year = field(0, 4), month = field(4, 2), day = field(6, 2), hour = field(8, 2), minute = field(10, 2);
    if (!year || !month || !day || !hour || !minute) return std::nullopt;
    common::DateTimeFields f;
    f.year = static_cast<int>(*year);
    f.month = static_cast<int>(*month);
    f.day = static_cast<int>(*day);
    f.hour = static_cast<int>(*hour);
    f.minute = static_cast<int>(*minute);
    return common::EncodeDateTime(f);
}

} // namespace wardlen
