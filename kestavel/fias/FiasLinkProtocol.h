// One FIAS link's conversation, whichever side opened the connection: the
// handshake (LS, LD, the LR records of what this interface takes and
// answers, LA), keep-alive (LS answered by LA), the end (LE), and the key
// records handed to the key desk. Every record received and sent is logged.
// Knows nothing of sockets: bytes come in through Receive and go out
// through the writer it is given.
#pragma once

#include "fias/FiasFramer.h"
#include "fias/FiasKeyDesk.h"
#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include "common/CodePage.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestavel {
class TLogFile;
}

namespace kestavel::fias {

// More LS records than this within kLsFloodWindow end the link.
constexpr int kLsFloodLimit = 20;
constexpr std::chrono::seconds kLsFloodWindow{10};

// The records this interface takes, with the fields it announces for each,
// and the one it answers with.
const std::vector<std::pair<std::string, std::string>>& Announcements();

class LinkProtocol {
public:
    // Throws std::runtime_error when the bytes cannot be written; the link
    // then ends as lost.
    using Writer = std::function<void(const std::string& bytes)>;

    LinkProtocol(KeyDesk& desk, TLogFile& log, const Settings& settings, std::string version, std::string peer,
                 Writer write);

    // The handshake that opens the link.
    void Open();
    // Called while a key record is carried out (between looks for the next
    // card): takes what the link brought meanwhile through ReceiveMeanwhile
    // and keeps it alive; false once the link is to end.
    using Meanwhile = KeyDesk::Meanwhile;

    // Takes what the PMS sent; false once the link is to end (why: EndReason).
    bool Receive(std::string_view bytes);
    // What the PMS sent while a key record is carried out: its link records
    // (LS, LA, LE, LD, LR) are taken at once, its key records after the one
    // under way, in the order they came. False once the link is to end.
    bool ReceiveMeanwhile(std::string_view bytes);
    void SetMeanwhile(Meanwhile meanwhile) { meanwhile_ = std::move(meanwhile); }
    // Ends the link for a reason seen outside it (silence).
    void Drop(std::string reason) { Stop(std::move(reason)); }
    // Whether the link is to end: ended by either side, or lost on a write.
    bool Ended() const { return ended_; }
    // The keep-alive: an LS the PMS answers with LA.
    void KeepAlive();
    // Ends the link from this side with LE.
    void End();

    const std::string& EndReason() const { return endReason_; }

    // A link's lines wait in memory until it brings its first bytes, so a
    // connection that closes without a word is one counted line, not a
    // dozen: Note adds one; HeardFromThePms says whether they were written.
    void Note(const std::string& line) { Log(line); }
    bool HeardFromThePms() const { return heard_; }

private:
    // What the framer found, in the order the bytes came.
    struct Event {
        std::string record;                          // a record's bytes, or
        std::optional<Framer::Fault> fault;           // what was not one
        std::size_t bytes = 0;
    };
    void Take(const Event& event);
    // LD, the LR of each record this interface takes and answers, LA.
    void Describe();
    void OnRecord(const std::string& bytes);
    // Whether a key record that came meanwhile must wait for the KR under way on its encoder.
    bool WaitsForAKeyUnderWay(const std::string& bytes) const;
    void OnFault(Framer::Fault fault, std::size_t bytes);
    void OnLinkRecord(const Record& record);
    // Why a key record cannot be taken as it stands; empty when it can.
    // Fields this interface does not use are ignored, and logged once a link.
    std::string FieldFault(const Record& record);
    // False when the link is gone: the record did not go (and the link ends).
    bool Send(const Record& record);
    void Stop(std::string reason);
    void Log(const std::string& line);
    // The PMS sent something: the lines held back are written, and the rest as they come.
    void Heard();

    bool heard_ = false;
    std::vector<std::string> held_;
    KeyDesk& desk_;
    TLogFile& log_;
    const Settings& settings_;
    std::string version_;
    std::string peer_;
    Writer write_;
    common::CodePage encoding_;
    Framer framer_;
    std::deque<Event> events_; // found, not yet taken
    Meanwhile meanwhile_;
    // The fields the PMS may send with each record: this interface's LR,
    // narrowed by the PMS's own LR for the record when it sends one.
    std::map<std::string, std::string> announced_;
    std::set<std::string> ignored_; // record type and field already logged as ignored
    std::deque<std::chrono::steady_clock::time_point> recentLs_;
    bool ended_ = false;
    bool linkUp_ = false; // the PMS's LA has come
    std::string endReason_;
};

} // namespace kestavel::fias
