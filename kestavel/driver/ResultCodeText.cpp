/*
 * Turns a 32-bit result code into one line of text: the code in hex, then what it means. A fixed
 * table pairs known codes with their texts; the lookup walks it from the top and, when no row
 * matches, falls back to a line that gives the code in decimal as the encoder driver's own.
 * Nothing is kept between calls, so they may come in any order.
 */
#include "driver/ResultCodeText.h"

#include "common/TextUtil.h"

#include <wardlen.h>

namespace kestavel {

namespace {

// Rows are matched by exact code. Several codes may share one text, as 13, -65530 and -65531 do,
// but of two rows with the same code only the first would ever be used.
struct Meaning {
    // Signed, so the drivers' negative codes stand in the table in decimal: -65535 is the bit
    // pattern FFFF0001.
    std::int32_t code;
    // Points at a string literal, so a row owns nothing and the table can be constexpr. It must
    // not be null, as it is appended to a std::string.
    const char* text;
};

// The lock library's codes, then those of the encoder drivers (the simulated
// one answers with these; a vendor's driver may use others).
constexpr Meaning kMeanings[] = {
    {WARDLEN_INVALID_ARGUMENT,
     "an argument is missing or invalid (edition, lock number, validity, or a guest name or other text too long for "
     "its column); Wardlen.log beside Wardlen.ini names the field"},
    {WARDLEN_NO_SESSION, "no lock library session is started"},
    {WARDLEN_NO_VALID_CARD_FOR_LOCK, "the lock has no valid guest card"},
    {WARDLEN_CARD_UNKNOWN, "the card is not in the lock database, or its identifier differs"},
    {WARDLEN_NOT_GUEST_CARD, "the card on the encoder is not a guest card"},
    {WARDLEN_UNKNOWN_LOCK, "the lock number is unknown to the lock database"},
    {WARDLEN_UNKNOWN_DOOR_CODE, "a common door code is unknown to the lock database"},
    {WARDLEN_STAY_SUPERSEDED, "a copy for a stay that has ended in the room: another guest's stay was issued since "
                              "(the guest the copy names had cards there that were retired)"},
    {WARDLEN_BLANK_CARD, "the card on the encoder is blank"},
    {WARDLEN_CARD_STILL_VALID, "the card on the encoder is still valid and may not be overwritten"},
    {WARDLEN_DATABASE_FAILED,
     "a statement of the lock database failed; the driver's diagnostic is in Wardlen.log beside Wardlen.ini"},
    {WARDLEN_CONNECTION_FAILED,
     "the lock database could not be reached (server, login, catalog or driver in Wardlen.ini), or the encoder "
     "driver could not be loaded; the lines \"Wardlen: ...\" above, from Wardlen.log beside Wardlen.ini, say which"},
    {WARDLEN_NO_SYSTEM_PARAMETERS, "the lock database has no system parameters (SysPara is empty)"},
    {WARDLEN_NO_FREE_CARD_NUMBER, "the lock database has no free card number (every number GetCardNo may give is "
                                  "taken): the lock software must purge old cards; Wardlen.log says more"},
    {WARDLEN_JOURNAL_FAILED,
     "the journal beside Wardlen.ini cannot be written (a full disk, a folder that cannot be written): nothing was "
     "changed and the encoder was not touched; Wardlen.log, or this log, says why"},
    {-65535, "encoder: no card on the encoder"},
    {-65532, "encoder: the card on the encoder is not the card named"},
    {-65280, "encoder: the port cannot be opened (PortName)"},
    {-65279, "encoder: the SIMULATED driver has no state folder (READER_SIM_DIR); a real one goes in its place"},
    {13, "encoder: the card cannot be read (blank or foreign card)"},
    {-65530, "encoder: the card cannot be read (blank or foreign card)"},
    {-65531, "encoder: the card cannot be read (blank or foreign card)"},
};

} // namespace

std::string ResultCodeLine(std::int32_t result) {
    const std::string hex = common::ResultCodeHex(result);
    for (const auto& m : kMeanings)
        if (m.code == result) return hex + ": " + m.text;
    // A lock library code without a row would end up here too and be put down to the driver, so a
    // new one needs its row in the table.
    return hex + ": the encoder driver's own code " + std::to_string(result);
}

} // namespace kestavel
