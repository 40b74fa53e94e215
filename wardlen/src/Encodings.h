// The texts in which card contents travel to and from the encoder driver.
// Card model code 480 writes decimal digits where the others use hexadecimal.
#pragma once

#include "common/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

namespace wardlen {

constexpr int kDecimalModel = 480;
constexpr int kGuestCardKind = 9;

std::string CardNumberText(int cardNo, int model);
std::string BedText(int bedNo, int model);
std::string LockEntry(int floor, int lockId, int model);
// The entries joined and padded on the right with "0" to 64 characters.
std::string PaddedLockText(const std::string& entries);
// yymmddhhnn of the start and then of the end.
std::string TimeText(common::DateTime start, common::DateTime end);

// The text of the card data in a ReadKey buffer: up to its first NUL, at most the whole buffer.
std::string_view CardDataText(const char* data);
// Card data as the driver reads it.
int CardKind(std::string_view cardData);
int CardNumberOf(std::string_view cardData, int model);

// One half of a period text: 12 characters yyyymmddhhnn from `offset`.
std::optional<common::DateTime> ReadPeriodHalf(std::string_view period, std::size_t offset);

} // namespace wardlen
