// The simulated encoder's state: encoder.ini in READER_SIM_DIR, read and
// written under a file lock. There is no default folder: a simulated driver
// left beside a real installation's library by mistake would "write" cards
// that the lock database records while no card is written, so without one
// it refuses every card function.
#pragma once

#include "common/IniDocument.h"

#include <cstdint>
#include <functional>
#include <string>

namespace readersim {

// Error codes of the simulator.
constexpr int kNoCard = -65535;        // 0xFFFF0001: no card on the encoder
constexpr int kEraseRefused = -65532;  // 0xFFFF0004: not the card named
constexpr int kPortNotOpen = -65280;   // 0xFFFF0100: port outside 0 to 8
constexpr int kNoStateFolder = -65279; // 0xFFFF0101: READER_SIM_DIR not set
constexpr std::size_t kMaxCardData = 128; // the whole ReadKey buffer, no NUL when full

// A card's identifier is its chip's, as real cards have: given when a blank
// card is laid on the encoder, kept when the card is written or erased.
std::int32_t NewChipId();

// The section of encoder.ini that holds the card lying on `port`: "Card<port>"
// once a card has been laid on that port by itself (encoder-sim --port),
// else "Card", the card of an installation with one encoder.
std::string CardSection(const common::IniDocument& ini, int port);
// "Card<port>", or "Card" for a negative port: where encoder-sim lays a card.
std::string CardSectionOf(int port);
// 0 for "USB", 1..8 for "COM1".."COM8" or "1".."8"; -1 for anything else.
int ParsePortName(const std::string& name);

// READER_SIM_DIR with a trailing separator; empty when it is not set.
std::string EncoderFolder();

// encoder.ini as it is now, for a call that changes nothing: without the
// lock where the file is only ever replaced whole. Throws std::runtime_error
// when it cannot be read; a missing file is an empty state.
common::IniDocument ReadEncoderState(const std::string& folder);

// Runs `change` on encoder.ini under an exclusive lock and writes the result
// back when it returns true. Throws std::runtime_error when the file cannot be used.
void WithEncoderState(const std::string& folder, const std::function<bool(common::IniDocument&)>& change);

} // namespace readersim
