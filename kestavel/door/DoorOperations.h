// The card operations as every front door has them carried out: one at a
// time (the door operation lock), between the request's log lines, with
// DelayMinutes and DelayMinutes2 and the last check-in rule applied, the
// request journal and the issue records kept, and each operation reported.
// Whatever the PMS spoke, the same request leaves the same rows, records
// and log lines.
#pragma once

#include "door/DoorRequest.h"
#include "door/DoorServices.h"
#include "door/FairMutex.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestavel {

class TDoorOperations {
public:
    // Hands the outcome to the PMS's link in its wire; its own failures are its to log.
    using Answer = std::function<void(const DoorOutcome&)>;

    // `doorLock`: the process-wide door operation lock, which the options
    // dialog and the encoder test hold too.
    TDoorOperations(DoorlockServices services, FairMutex& doorLock) : s_(services), doorLock_(doorLock) {}

    // An encoder kept for one request between its cards (the keys of a FIAS
    // K#): while it lives, a turn of any other request on that encoder
    // waits for it, at most kHoldWait (logged), so that a card reported as
    // made is not written over; turns on other encoders go on.
    class EncoderHold {
    public:
        EncoderHold(TDoorOperations& door, TBaseDoorlock* encoder);
        ~EncoderHold();
        EncoderHold(const EncoderHold&) = delete;
        EncoderHold& operator=(const EncoderHold&) = delete;

    private:
        TDoorOperations& door_;
        std::string encoder_;
    };
    static constexpr std::chrono::seconds kHoldWait{300};

    // One request's turn at the door: the door operation lock is held while
    // it lives. A door takes one, checks what it must once it is its turn,
    // says what it received, reads it, says it carries it out, and carries
    // it out; the turn's end says it is done (unless an exception ends it,
    // as for a request that could not be read).
    class Turn {
    public:
        // `encoder`: the driver of the encoder this request uses (null: the
        // door's own); `hold`: the request's own hold on it, if it has one.
        explicit Turn(TDoorOperations& door, TBaseDoorlock* encoder = nullptr, const EncoderHold* hold = nullptr);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // "收到消息: " and the request as it came.
        void Received(const SystemText& message);
        // "执行操作->": the request was read and is carried out.
        void Carrying();
        // `peer` names the PMS in the request journal.
        void IssueCard(const std::string& peer, const GuestStay& stay, const Answer& answer);
        void ReadCard(const Answer& answer);
        void EraseCard(const std::string& peer, const Answer& answer);
        // Checks out the room's valid guest cards in the lock database (no card is touched).
        void CheckOut(const std::string& peer, const SystemText& room, const Answer& answer);
        // The services this turn works with (its encoder's driver), for a
        // door's own look before it asks (whose card lies on the encoder).
        const DoorlockServices& Services() const { return s_; }

    private:
        void Journalled(const std::string& peer, const std::string& type, const std::string& room,
                        const std::function<DoorOutcome()>& operation, const Answer& answer);
        void Report(const std::string& type, const std::string& room, bool ok);

        std::unique_lock<FairMutex> lock_;
        DoorlockServices s_;
        bool carrying_ = false;
        int exceptions_;
    };

    // Runs `look` under the door operation lock: what a door reads of the
    // lock settings or the encoder between its requests.
    void Exclusive(const std::function<void()>& look);
    const DoorlockServices& Services() const { return s_; }

private:
    DoorlockServices s_;
    FairMutex& doorLock_;
    // Under doorLock_: the encoders held (by name), and who holds each.
    std::map<std::string, const EncoderHold*> held_;
    std::condition_variable_any released_;
};

} // namespace kestavel
