// What a front door hands the door operations, and what it gets back: the
// contract every door (the XML listener, the FIAS link, any other) keeps.
// A door translates its wire into these and the outcome back into its wire;
// the rest is the door operations'.
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestavel {

// A text in the workstation's code page (GBK on a Chinese Windows), as the
// lock driver, Client.mdb and the log take it. It is made only from UTF-8
// (converted here) or from a text the door already holds in that code page,
// so a door cannot hand UTF-8 through by mistake.
class SystemText {
public:
    SystemText() = default;
    static SystemText FromUtf8(std::string_view utf8);
    static SystemText InSystemCodePage(std::string text) { return SystemText(std::move(text)); }
    const std::string& Bytes() const { return bytes_; }
    bool Empty() const { return bytes_.empty(); }

private:
    explicit SystemText(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

// A guest card's stay as the PMS gives it: the times before DelayMinutes and
// DelayMinutes2 (the door operations apply them), the texts in the system
// code page.
struct GuestStay {
    SystemText registerId, buildingCode, floorCode, roomNo, guestName;
    common::DateTime checkIn = 0, checkOut = 0;
    bool copy = false;
};

// How a card operation ended, whatever door asked for it.
struct DoorOutcome {
    bool ok = false;
    std::int64_t cardNo = 0; // the card issued or read; 0 when none
    std::string words;       // what happened, in the window's language (UTF-8): "发卡成功"
    // For a failure that asking again cannot mend: why, in the window's
    // language (UTF-8); empty for a success or a failure that may pass.
    std::string permanent;
};

// What an outcome says, for the request journal and the log: "200, card 5".
std::string OutcomeText(const DoorOutcome& outcome);

} // namespace kestavel
