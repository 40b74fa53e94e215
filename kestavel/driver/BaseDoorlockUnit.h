// The abstract lock driver: seven operations, every one doing nothing here,
// and the encoder's choice and look for a link that drives several encoders.
#pragma once

#include <vector>

#include <optional>

#include "common/DateTime.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestavel {

// What lies on the encoder, as a quiet look at it finds.
enum class EncoderCard { None, Blank, Written, Unreadable };

// A card of this installation on the encoder, as the lock database records it.
struct CardFacts {
    std::int64_t cardNo = 0;
    std::vector<std::string> rooms; // the lock numbers it opens (system code page)
    common::DateTime start = 0, end = 0;
    std::string holder; // system code page
    bool valid = false; // its record says valid (not retired, erased or checked out)
};

class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool OpenPort() { return false; }
    virtual void Beep() {}
    virtual bool ClosePort() { return false; }
    // CardNo is written only on success.
    virtual bool IssueCard(const std::string& /*RegisterId*/, const std::string& /*BuildingCode*/,
                           const std::string& /*FloorCode*/, const std::string& /*RoomNo*/,
                           const std::string& /*GuestName*/, common::DateTime /*StartTime*/,
                           common::DateTime /*StartTime2*/, common::DateTime /*EndTime*/,
                           common::DateTime /*EndTime2*/, bool /*IsCopy*/, std::int64_t& /*CardNo*/) {
        return false;
    }
    virtual bool ReadCard(std::int64_t& /*CardNo*/) { return false; }
    virtual bool EraseCard() { return false; }
    // The encoder this driver works (its port name): two drivers with one name
    // work one encoder.
    virtual std::string EncoderName() const { return {}; }
    // The lock library's result of the last operation (0 after a success).
    virtual std::int32_t LastResult() const { return 0; }

    // The same driver working the encoder on another port (named as the lock
    // settings' PortName is); null when it has only the one.
    virtual std::unique_ptr<TBaseDoorlock> OnEncoder(const std::string& /*PortName*/) { return nullptr; }
    // Looks at the card on the encoder without a log line; CardNo is written for Written.
    virtual EncoderCard LookAtCard(std::int64_t& /*CardNo*/) { return EncoderCard::Unreadable; }
    // The rooms (lock numbers) the card on the encoder opens, as the lock
    // database records it, without a log line; nullopt when no card of this
    // installation can be read there.
    virtual std::optional<std::vector<std::string>> CardRooms(std::int64_t& CardNo) {
        auto facts = ReadCardFacts();
        if (!facts) return std::nullopt;
        CardNo = facts->cardNo;
        return facts->rooms;
    }
    // What the lock database records of the card on the encoder, without a
    // log line; nullopt when no card of this installation can be read there.
    virtual std::optional<CardFacts> ReadCardFacts() { return std::nullopt; }
    // Checks out every valid guest card of the room in the lock database.
    virtual bool CheckOutRoom(const std::string& /*RoomNo*/) { return false; }
};

} // namespace kestavel
