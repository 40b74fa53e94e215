/*
 * Carries one link's conversation by turning incoming bytes into queued events, acting on each,
 * and framing every outgoing record through the writer. Receive feeds the framer, whose handlers
 * only append to the event queue; records then pass through text, syntax and field checks before
 * the key desk gets them. While the desk works, its callback can lead back into ReceiveMeanwhile,
 * which shares that same queue. Sending, dropping and ending all meet in one ended flag with one
 * reason: once it is set nothing more is sent or taken, and the caller closes the connection. Log
 * lines are held until the peer sends its first bytes.
 */
#include "fias/FiasLinkProtocol.h"

#include "common/DateTime.h"
#include "shell/LogFileUnit.h"

#include <algorithm>

using common::Sys;

namespace kestavel::fias {

namespace {

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Both fields come from a single reading of the clock, so DA and TI cannot disagree around
// midnight. Each part is padded to two digits: 09:07:03 gives TI 090703, and year 2031 gives 31.
Record Stamped(const std::string& type) {
    const auto f = common::DecodeDateTime(common::NowLocal());
    Record record{type, {}};
    record.Add("DA", TwoDigits(f.year % 100) + TwoDigits(f.month) + TwoDigits(f.day))
        .Add("TI", TwoDigits(f.hour) + TwoDigits(f.minute) + TwoDigits(f.second));
    return record;
}

// Steps two characters at a time so that only whole ids match: in "KCWSDATI", "WS" is found at 2,
// while "CW", which straddles two ids, is not. A list shorter than two characters holds nothing.
bool Lists(const std::string& fieldList, const std::string& id) {
    for (std::size_t at = 0; at + 2 <= fieldList.size(); at += 2)
        if (fieldList.compare(at, 2, id) == 0) return true;
    return false;
}

// What can be read of a record that is not one (or not text): its type and
// the fields a KA echoes (KC, WS, DA, TI, G#) whose values are plain ASCII,
// so that the PMS can tell which request the refusal answers.
Record Echoable(const std::string& bytes) {
    // Works on raw bytes that may have failed every other check, so nothing is assumed: input
    // shorter than two bytes gives a shorter type, and input without a "|" gives no fields.
    Record record{bytes.substr(0, 2), {}};
    std::size_t at = bytes.find('|');
    while (at != std::string::npos) {
        const std::size_t next = bytes.find('|', at + 1);
        const std::string field = bytes.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        // Moves on before any field is skipped, as the continue below would otherwise loop on the
        // same field for good.
        at = next;
        // Too short to hold an id, such as the empty piece after a closing "|".
        if (field.size() < 2) continue;
        const std::string id = field.substr(0, 2), value = field.substr(2);
        // Bytes of 0x80 and above fail whether char is signed or not: they are either negative or
        // above 0x7E.
        const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        const bool echoed = id == "KC" || id == "WS" || id == "DA" || id == "TI" || id == "G#";
        // The first usable value of an id wins; a repeated field does not replace it.
        if (echoed && ascii && !record.Value(id)) record.Add(id, value);
    }
    return record;
}

// A record's text for the log: the link's text in the log's code page.
std::string Logged(const std::string& utf8) { return Sys(utf8); }

} // namespace

// Built once, on first use, and shared by all links. Each string is a run of two-character ids
// without separators, so a field added here must keep to two characters or Lists misreads all that
// follow it. The LR records go out in this order.
const std::vector<std::pair<std::string, std::string>>& Announcements() {
    static const std::vector<std::pair<std::string, std::string>> records = {
        {"KR", "K#KCKTRNWSDADTG#GNGAGDTIKO"},
        {"KD", "KCRNWSDATIG#"},
        {"KZ", "KCWSDATI"},
        {"KM", "KCRNROWSDADTG#GNGAGDTI"},
        {"KA", "ASCTKCWSDATIG#$2$3RNGAGDDTGN$4"},
    };
    return records;
}

// The framer's handlers capture this object, so it must stay at its address for as long as it is
// used. They only queue what was found; acting on it there would run key work inside Feed. An
// empty encoding setting means the system's code page.
LinkProtocol::LinkProtocol(KeyDesk& desk, TLogFile& log, const Settings& settings, std::string version,
                           std::string peer, Writer write)
    : desk_(desk), log_(log), settings_(settings), version_(std::move(version)), peer_(std::move(peer)),
      write_(std::move(write)),
      encoding_(settings.encoding.empty() ? common::CodePage::System().Name() : settings.encoding),
      framer_(Framer::Handlers{[this](const std::string& bytes) { events_.push_back(Event{bytes, std::nullopt, 0}); },
                               [this](Framer::Fault fault, std::size_t bytes) {
                                   events_.push_back(Event{{}, fault, bytes});
                               }}) {
    // KA is left out because it is the answer, not a request; an LR from the PMS about KA
    // therefore finds no entry in OnLinkRecord and changes nothing.
    for (const auto& [type, fields] : Announcements())
        if (type != "KA") announced_[type] = fields;
}

// The record is built as UTF-8 and converted to the link's encoding; converting back and comparing
// shows whether a character was lost.
bool LinkProtocol::Send(const Record& record) {
    if (ended_) return false;
    const std::string text = FormatRecord(record);
    const auto unicode = common::DecodeUtf8Strict(text).value_or(U"");
    const std::string bytes = encoding_.FromUnicode(unicode);
    // A character the link's encoding lacks goes as "?": the answer still goes.
    if (encoding_.ToUnicode(bytes) != unicode)
        Log("FIAS: the record below holds characters " + encoding_.Name() +
                      " cannot carry; they are sent as \"?\"");
    // A failed write does not leave this method as an exception: it becomes a stop and a false
    // result. Callers that send several records in a row need not check each one, since every
    // later Send returns at the ended test.
    try {
        write_(std::string(1, kStx) + bytes + std::string(1, kEtx));
        Log("FIAS sent to " + peer_ + ": " + Logged(text));
    } catch (const std::exception& e) {
        // The PMS has gone. What was done stays done; staff must know that
        // this record (a card's KA among them) never reached it.
        Log("FIAS: the " + record.type + " to " + peer_ + " could not be sent (" + e.what() +
                      "), the link is lost: " + Logged(text));
        Stop(std::string("lost, a record could not be sent (") + e.what() + ")");
        return false;
    }
    return true;
}

void LinkProtocol::Open() {
    Send(Stamped("LS"));
    Describe();
}

// Also runs in mid-link, when the PMS sends LS after its LA. If a write fails part way, the
// remaining records are quietly not sent.
void LinkProtocol::Describe() {
    Record description = Stamped("LD");
    description.Add("V#", version_).Add("IF", "DL");
    Send(description);
    for (const auto& [type, fields] : Announcements()) Send(Record{"LR", {{"RI", type}, {"FL", fields}}});
    Send(Stamped("LA"));
}

void LinkProtocol::KeepAlive() { Send(Stamped("LS")); }

void LinkProtocol::End() {
    if (ended_) return;
    // LE has to go before Stop, because Send refuses once the link has ended. If LE itself cannot
    // be written, Send has already recorded the loss, and that reason stands.
    Send(Stamped("LE"));
    Stop("ended by this side (LE)");
}

// The first reason wins; later calls change nothing. This only marks the link as ended, and the
// code that owns the socket sees that through Ended or a false result.
void LinkProtocol::Stop(std::string reason) {
    if (ended_) return;
    ended_ = true;
    endReason_ = std::move(reason);
}

void LinkProtocol::Take(const Event& event) {
    if (event.fault) OnFault(*event.fault, event.bytes);
    else OnRecord(event.record);
}

// Held lines are dropped with this object if the PMS never sends a byte.
void LinkProtocol::Log(const std::string& line) {
    if (heard_) log_.WriteLog(line);
    else held_.push_back(line);
}

// Must run before the framer is fed, so that the opening's lines come in the log ahead of the
// first record received. Any byte counts as heard, even one outside a frame.
void LinkProtocol::Heard() {
    if (heard_) return;
    heard_ = true;
    for (const auto& line : held_) log_.WriteLog(line);
    held_.clear();
}

bool LinkProtocol::Receive(std::string_view bytes) {
    if (ended_) return false;
    Heard();
    framer_.Feed(bytes);
    // A key record's operation may take in more of the link meanwhile
    // (ReceiveMeanwhile): each event is taken off before it is acted on.
    while (!ended_ && !events_.empty()) {
        const Event event = std::move(events_.front());
        events_.pop_front();
        Take(event);
    }
    // Events still queued when the link ends are not acted on.
    return !ended_;
}

// Goes once through the whole queue, not just the new bytes. With a waiting KR, an LS and another
// waiting KR queued, the LS is answered and both KR keep their order for Receive's loop. A key
// record that need not wait is taken here, and so may overtake an earlier one that must.
bool LinkProtocol::ReceiveMeanwhile(std::string_view bytes) {
    if (ended_) return false;
    Heard();
    framer_.Feed(bytes);
    for (auto it = events_.begin(); it != events_.end() && !ended_;) {
        const bool linkRecord = !it->fault && it->record.size() >= 2 && it->record[0] == 'L';
        if (!it->fault && !linkRecord && WaitsForAKeyUnderWay(it->record)) {
            ++it; // a key record for an encoder a KR waits on: after that KR
            continue;
        }
        const Event event = std::move(*it);
        it = events_.erase(it);
        Take(event);
    }
    return !ended_;
}

bool LinkProtocol::WaitsForAKeyUnderWay(const std::string& bytes) const {
    // Only a record that reads as one can name another encoder; anything else keeps its place.
    if (!encoding_.IsValid(bytes)) return true;
    // The parse error is not used here: the record stays queued, and OnRecord parses it again,
    // then logs and answers it in its turn.
    std::string why;
    const auto record = ParseRecord(common::EncodeUtf8(encoding_.ToUnicode(bytes)), why);
    return !record || desk_.WaitsForAKeyUnderWay(*record);
}

// Faults are logged but never answered, and the link goes on.
void LinkProtocol::OnFault(Framer::Fault fault, std::size_t bytes) {
    if (ended_) return;
    switch (fault) {
    case Framer::Fault::BytesOutsideFrame:
        Log("FIAS from " + peer_ + ": " + std::to_string(bytes) +
                      " bytes outside a record (not between STX and ETX) dropped; nothing done");
        break;
    case Framer::Fault::FrameBroken:
        Log("FIAS from " + peer_ + ": a record broken off by the next STX (" + std::to_string(bytes) +
                      " bytes) dropped; nothing done");
        break;
    case Framer::Fault::TooLong:
        Log("FIAS from " + peer_ + ": a record longer than " + std::to_string(kMaxRecordBytes) +
                      " bytes dropped up to its ETX; nothing done");
        break;
    }
}

// The checks run from the bytes inward: encoding, syntax, link record, known type, fields. Each
// failure is logged and ends the work on that record, so the key desk sees only records that
// passed them all.
void LinkProtocol::OnRecord(const std::string& bytes) {
    if (ended_) return;
    if (!encoding_.IsValid(bytes)) {
        const std::string type = bytes.substr(0, 2);
        Log("FIAS from " + peer_ + ": a record (" + std::to_string(bytes.size()) + " bytes) is not " +
                      encoding_.Name() + " text; nothing done");
        // Only types the key desk handles get an answer here; for anything else unreadable the log
        // line is all. A KR with undecodable bytes in GN still gets its KC and G# back if those
        // are plain ASCII.
        if (KeyDesk::Handles(type)) Send(KeyDesk::Refusal(Echoable(bytes), "记录不是 " + encoding_.Name() + " 文本"));
        return;
    }
    const std::string text = common::EncodeUtf8(encoding_.ToUnicode(bytes));
    Log("FIAS received from " + peer_ + ": " + Logged(text));
    std::string why;
    const auto record = ParseRecord(text, why);
    if (!record) {
        Log("FIAS from " + peer_ + ": not a record (" + why + "); nothing done");
        if (text.size() >= 2 && KeyDesk::Handles(text.substr(0, 2)))
            Send(KeyDesk::Refusal(Echoable(text), "记录格式错误"));
        return;
    }
    if (record->type.size() == 2 && record->type[0] == 'L') {
        OnLinkRecord(*record);
        return;
    }
    if (!KeyDesk::Handles(record->type)) {
        Log("FIAS from " + peer_ + ": record " + record->type + " is not one this interface takes; answered " +
                      kAnswerUnprocessable);
        Send(KeyDesk::Refusal(*record, "不支持的记录: " + record->type));
        return;
    }
    if (const std::string fault = FieldFault(*record); !fault.empty()) {
        Log("FIAS " + record->type + " from " + peer_ + " not carried out: " + Sys(fault));
        Send(KeyDesk::Refusal(*record, fault));
        return;
    }
    // The answer goes through Send, so the desk is told false when it did not reach the link.
    // Without a callback set, the second function only reports whether the link still stands.
    desk_.Handle(
        peer_, *record, text, [this](const Record& answer) { return Send(answer); },
        [this] { return meanwhile_ ? meanwhile_() : !ended_; });
}

// A repeated field refuses the whole record, even if the field is one this interface ignores. An
// unknown field is no fault: its key, such as "KR" plus "XX", goes into a set, and only the first
// insertion logs a line.
std::string LinkProtocol::FieldFault(const Record& record) {
    std::string supported;
    for (const auto& [type, fields] : Announcements())
        if (type == record.type) supported = fields;
    std::vector<std::string> seen;
    for (const auto& field : record.fields) {
        if (std::find(seen.begin(), seen.end(), field.id) != seen.end()) return "字段重复: " + field.id;
        seen.push_back(field.id);
        // A receiver of FIAS ignores the fields it does not use; said once a link for each.
        if (!Lists(supported, field.id) && ignored_.insert(record.type + field.id).second)
            Log("FIAS link with " + peer_ + ": field " + Sys(field.id) + " of " + record.type +
                          " is not used by this interface and is ignored (said once a link)");
    }
    return {};
}

void LinkProtocol::OnLinkRecord(const Record& record) {
    if (record.type == "LS") {
        const auto now = std::chrono::steady_clock::now();
        // A sliding window: the new LS is counted first, then times more than 10 s old are removed
        // from the front. The 21st LS within the window stops the link and gets no answer. The
        // steady clock keeps changes of the system time out of the count.
        recentLs_.push_back(now);
        while (!recentLs_.empty() && now - recentLs_.front() > kLsFloodWindow) recentLs_.pop_front();
        if (static_cast<int>(recentLs_.size()) > kLsFloodLimit) {
            Log("FIAS link with " + peer_ + " dropped: more than " + std::to_string(kLsFloodLimit) +
                          " LS records within " + std::to_string(kLsFloodWindow.count()) + " s (a flood); nothing done");
            Stop("LS flood");
            return;
        }
        // Once the link is up, an LS from the PMS starts it again: it gets the
        // link's description, as at its opening. Before, the opening's stands.
        if (linkUp_) Describe();
        else Send(Stamped("LA"));
    } else if (record.type == "LA") {
        // The PMS is there: nothing to answer.
        linkUp_ = true;
    } else if (record.type == "LE") {
        // No LE goes back, and records queued behind this one are left untaken.
        Stop("ended by the PMS (LE)");
    } else if (record.type == "LD") {
        Log("FIAS link with " + peer_ + ": the PMS's interface " + Sys(record.Value("IF").value_or("")) +
                      ", version " + Sys(record.Value("V#").value_or("")));
    } else if (record.type == "LR") {
        // A missing RI gives an empty type, which matches no entry, so such an LR passes without
        // effect.
        const std::string type = record.Value("RI").value_or("");
        const std::string fields = record.Value("FL").value_or("");
        if (announced_.count(type)) {
            announced_[type] = fields;
            Log("FIAS link with " + peer_ + ": the PMS announces the fields of " + Sys(type) + ": " +
                          Sys(fields));
        }
    } else {
        Log("FIAS from " + peer_ + ": record " + record.type + " is not one this interface takes; answered " +
                      kAnswerUnprocessable);
        // Unknown types beginning with "L" end here, because OnRecord sends every two-character
        // "L" type to this method before it asks the key desk.
        Send(KeyDesk::Refusal(record, "不支持的记录: " + record.type));
    }
}

} // namespace kestavel::fias
