// Result codes in words, for the log line after a failed lock operation.
#pragma once

#include <cstdint>
#include <string>

namespace kestavel {

// "FFFF1005: the lock number is unknown to the lock database"; a code the
// table does not know is named as the encoder driver's own.
std::string ResultCodeLine(std::int32_t result);

} // namespace kestavel
