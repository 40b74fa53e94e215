// The key records of a FIAS link carried out as the XML requests are: KR
// (keys for a stay) through the issue path, KD through the erase path, KZ
// (read the key on the encoder) through the read path, each answered by KA.
// KC chooses the encoder; each card operation is a turn at the door.
#pragma once

#include "door/DoorOperations.h"
#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace kestavel::fias {

// The answer statuses (AS) this interface gives.
constexpr const char* kAnswerOk = "OK";
constexpr const char* kAnswerRetry = "RY";         // the card could not be made: lay it on and ask again
constexpr const char* kAnswerUnprocessable = "UR"; // the request cannot be carried out as it stands

class KeyDesk {
public:
    // False when the answer could not go: the link to the PMS is lost.
    using Send = std::function<bool(const Record&)>;

    // `goingDown` turns true when the service stops: a key waiting for its
    // card is then given up at once.
    KeyDesk(TDoorOperations& door, const Settings& settings, const std::atomic<bool>& goingDown)
        : door_(door), s_(door.Services()), settings_(settings), goingDown_(goingDown) {}

    // Whether this desk carries out records of this type.
    static bool Handles(const std::string& type) {
        return type == "KR" || type == "KD" || type == "KZ" || type == "KM";
    }

    // Carries out one key record; each answer goes to `send` as soon as it
    // is known (a KR for two keys gets two). `text` is the record as it came,
    // for the log; `peer` names the PMS in the request journal.
    // `meanwhile` is called while the desk waits for the front desk (the next
    // card of a K#): it keeps the link alive, and says false once it ends.
    using Meanwhile = std::function<bool()>;
    void Handle(const std::string& peer, const Record& request, const std::string& text, const Send& send,
                const Meanwhile& meanwhile);

    // Whether `request` must wait until a KR under way on its encoder has
    // made its keys (its encoder is that KR's); a record for another encoder
    // is carried out meanwhile.
    bool WaitsForAKeyUnderWay(const Record& request) const;

    // KA for a request that is not carried out: AS UR, `reason` as its CT.
    static Record Refusal(const Record& request, const std::string& reason);

private:
    void IssueKeys(const std::string& peer, const Record& request, const std::string& text, TBaseDoorlock* encoder,
                   const Send& send, const Meanwhile& meanwhile);
    // KD: the card of room RN on the encoder erased, or with no card there the room checked out.
    void DeleteKey(const std::string& peer, const Record& request, const std::string& text, TBaseDoorlock* encoder,
                   const Send& send);
    // KZ: the card on the encoder read, with what its record says.
    void ReadKey(const std::string& text, TBaseDoorlock* encoder, const Record& request, const Send& send);
    // KM: the card on the encoder made again for a changed stay (a new
    // departure), or for a move (RO the old room, checked out).
    void ModifyKey(const std::string& peer, const Record& request, const std::string& text, TBaseDoorlock* encoder,
                   const Send& send);
    // Logs why the request is not carried out and answers it with AS UR.
    void Refuse(const std::string& peer, const Record& request, const std::string& reason, const Send& send);
    // Runs one card operation in its turn at the door, the record as the
    // message received; what `operation` answers goes to `send` once the
    // turn is over. False when an answer could not go.
    bool Operate(const std::string& text, TBaseDoorlock* encoder, const Send& send,
                 const std::function<void(TDoorOperations::Turn&, const Send&)>& operation,
                 const TDoorOperations::EncoderHold* hold = nullptr);
    // The port name of the encoder `request` uses (KC, its workstation's, or the default's).
    std::string EncoderPortOf(const Record& request) const;
    enum class NextCard { Laid, NotInTime, GoingDown, LinkEnded };
    // Waits, without holding the lock between looks, until the card just
    // written is taken off and another laid on, at most NextCardSeconds.
    NextCard WaitForNextCard(TBaseDoorlock& encoder, std::int64_t written, const Meanwhile& meanwhile);
    // What the PMS (CT) and the log are told of a next card that did not come
    // while the link was still there.
    struct Why {
        std::string clearText, logged;
    };
    Why NotLaid(NextCard next) const;

    TDoorOperations& door_;
    const DoorlockServices& s_;
    const Settings& settings_;
    const std::atomic<bool>& goingDown_;
    // The encoders a KR waits on for its next card (port names).
    std::multiset<std::string> waiting_;
};

} // namespace kestavel::fias
