#include "fias/FiasKeyDesk.h"

#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/TextUtil.h"
#include "driver/BaseDoorlockUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using common::Sys;

namespace kestavel::fias {

namespace {

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// FIAS's dates are yymmdd, its times hhmmss.
std::string FiasDate(common::DateTime t) {
    const auto f = common::DecodeDateTime(t);
    return TwoDigits(f.year % 100) + TwoDigits(f.month) + TwoDigits(f.day);
}
std::string FiasTime(common::DateTime t) {
    const auto f = common::DecodeDateTime(t);
    return TwoDigits(f.hour) + TwoDigits(f.minute) + TwoDigits(f.second);
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "261215" or "20261215": 2026-12-15 (yymmdd as the protocol has it, yyyymmdd as some PMSs send it).
std::optional<common::DateTime> ReadDate(const std::string& text) {
    if ((text.size() != 6 && text.size() != 8) || !AllDigits(text)) return std::nullopt;
    const std::size_t yearDigits = text.size() - 4;
    const int year = std::stoi(text.substr(0, yearDigits));
    return common::EncodeDate(yearDigits == 2 ? 2000 + year : year, std::stoi(text.substr(yearDigits, 2)),
                              std::stoi(text.substr(yearDigits + 2, 2)));
}

// "12:00", "1200", "12:00:00" or "120000": the time of day.
std::optional<common::DateTime> ReadTimeOfDay(std::string text) {
    if ((text.size() == 5 || text.size() == 8) && text[2] == ':') text.erase(2, 1);
    if (text.size() == 7 && text[4] == ':') text.erase(4, 1);
    if ((text.size() != 4 && text.size() != 6) || !AllDigits(text)) return std::nullopt;
    return common::EncodeTime(std::stoi(text.substr(0, 2)), std::stoi(text.substr(2, 2)),
                              text.size() == 6 ? std::stoi(text.substr(4, 2)) : 0, 0);
}

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

SystemText SystemField(const Record& request, const char* name) {
    return SystemText::FromUtf8(request.Value(name).value_or(""));
}

// `keyOf`: which key of a KR's keys the answer is for ("1/2"); empty for one key or another record.
Record Answer(const Record& request, const std::string& status, const std::string& clearText,
              std::int64_t cardNo = 0, const std::string& keyOf = {}) {
    const common::DateTime now = common::NowLocal();
    Record answer{"KA", {}};
    answer.Add("AS", status)
        .Add("CT", clearText)
        .Add("KC", request.Value("KC").value_or(""))
        .Add("WS", request.Value("WS").value_or(""))
        .Add("DA", request.Value("DA").value_or(FiasDate(now)))
        .Add("TI", request.Value("TI").value_or(FiasTime(now)))
        .Add("G#", request.Value("G#").value_or(""))
        .Add("$2", cardNo != 0 ? std::to_string(cardNo) : std::string())
        .Add("$3", keyOf);
    return answer;
}

// The encoder a record names: its workstation's (no KC), Encoder<KC>'s, or
// the lock settings' own (KC 1 when no Encoder1 is set); nullopt, with
// `why`, for a KC no encoder answers to.
struct NamedEncoder {
    std::string port;  // empty: the lock settings' own
    std::string label; // how the PMS is told of it: "发卡器 KC2"
};
std::optional<NamedEncoder> NamedEncoderOf(const Settings& settings, const Record& request, std::string& why) {
    const auto ws = request.Value("WS");
    const auto own = ws ? settings.workstations.find(WorkstationKey(*ws)) : settings.workstations.end();
    if (!request.Value("KC") && own != settings.workstations.end())
        return NamedEncoder{own->second, "工作站 WS" + *ws + " 的发卡器 " + own->second};
    const std::string kc = request.Value("KC").value_or("1");
    const int number = AllDigits(kc) && kc.size() <= 2 ? std::stoi(kc) : 0;
    why = "未知的发卡器: KC" + kc;
    const auto it = settings.encoders.find(number);
    // KC 1 is the lock settings' own encoder unless an Encoder1 line names another.
    if (it == settings.encoders.end()) {
        if (number != 1) return std::nullopt;
        return NamedEncoder{};
    }
    return NamedEncoder{it->second, "发卡器 KC" + kc};
}

// Picks the driver for the encoder the record names into `chosen`; false
// with `why` for one no encoder answers to. `owned` keeps a driver made for
// another port alive.
bool ChooseEncoder(TBaseDoorlock* driver, const Settings& settings, const Record& request, TBaseDoorlock*& chosen,
                   std::unique_ptr<TBaseDoorlock>& owned, std::string& why) {
    const auto named = NamedEncoderOf(settings, request, why);
    if (!named) return false;
    if (named->port.empty()) {
        chosen = driver;
        return true;
    }
    // Without a driver every card operation fails as it does for XML.
    if (driver) owned = driver->OnEncoder(named->port);
    if (driver && !owned) {
        why = named->label + " 无法使用: 锁驱动只有一个发卡器";
        return false;
    }
    chosen = owned.get();
    return true;
}

// The stay a KR or KM names (RN, GA, GD, DT, G#, GN), or nothing with
// `refusal` saying why. `today`: a GA left out means today (KM).
std::optional<GuestStay> ReadStay(const Record& request, bool today, std::string& refusal) {
    const auto arrival = request.Value("GA") || !today ? ReadDate(request.Value("GA").value_or(""))
                                                       : std::optional(std::floor(common::NowLocal()));
    const auto departure = ReadDate(request.Value("GD").value_or(""));
    const std::string departureTimeText = request.Value("DT").value_or("");
    const auto departureTime = departureTimeText.empty() ? common::EncodeTime(12, 0, 0, 0)
                                                         : ReadTimeOfDay(departureTimeText);
    if (request.Value("RN").value_or("").empty()) refusal = "房间号(RN)为空";
    else if (!arrival) refusal = "到达日期(GA)无效: " + request.Value("GA").value_or("");
    else if (!departure) refusal = "离店日期(GD)无效: " + request.Value("GD").value_or("");
    else if (!departureTime) refusal = "离店时间(DT)无效: " + departureTimeText;
    if (!refusal.empty()) return std::nullopt;
    GuestStay stay;
    stay.registerId = SystemField(request, "G#");
    stay.roomNo = SystemField(request, "RN");
    stay.guestName = SystemField(request, "GN");
    stay.checkIn = *arrival;
    stay.checkOut = *departure + *departureTime;
    return stay;
}

// OK; RY where asking again can succeed; UR where it cannot.
const char* StatusOf(const DoorOutcome& outcome) {
    return outcome.ok ? kAnswerOk : outcome.permanent.empty() ? kAnswerRetry : kAnswerUnprocessable;
}

std::string ClearTextOf(const DoorOutcome& outcome) {
    return outcome.permanent.empty() ? outcome.words : outcome.permanent;
}

} // namespace

Record KeyDesk::Refusal(const Record& request, const std::string& reason) {
    return Answer(request, kAnswerUnprocessable, reason);
}

void KeyDesk::Refuse(const std::string& peer, const Record& request, const std::string& reason, const Send& send) {
    s_.log.WriteLog("FIAS " + request.type + " from " + peer + " not carried out: " + Sys(reason));
    send(Refusal(request, reason));
}

bool KeyDesk::Operate(const std::string& text, TBaseDoorlock* encoder, const Send& send,
                      const std::function<void(TDoorOperations::Turn&, const Send&)>& operation,
                      const TDoorOperations::EncoderHold* hold) {
    std::vector<Record> outbox;
    {
        TDoorOperations::Turn turn(door_, encoder, hold);
        turn.Received(SystemText::FromUtf8(text));
        turn.Carrying();
        operation(turn, [&outbox](const Record& answer) {
            outbox.push_back(answer);
            return true;
        });
    }
    // Written once the turn is over: a PMS that reads slowly never holds the
    // door operation lock.
    bool delivered = true;
    for (const Record& answer : outbox) delivered = send(answer) && delivered;
    return delivered;
}

std::string KeyDesk::EncoderPortOf(const Record& request) const {
    std::string why;
    const auto named = NamedEncoderOf(settings_, request, why);
    if (!named) return {};
    if (!named->port.empty()) return named->port;
    return s_.doorlock ? s_.doorlock->EncoderName() : std::string();
}

bool KeyDesk::WaitsForAKeyUnderWay(const Record& request) const {
    return waiting_.count(EncoderPortOf(request)) > 0;
}

void KeyDesk::Handle(const std::string& peer, const Record& request, const std::string& text, const Send& send,
                     const Meanwhile& meanwhile) {
    std::unique_ptr<TBaseDoorlock> owned;
    TBaseDoorlock* encoder = nullptr;
    std::string unknownEncoder;
    bool known = false;
    // The lock settings the other encoder's driver copies change only under the door operation lock.
    door_.Exclusive([&] { known = ChooseEncoder(s_.doorlock, settings_, request, encoder, owned, unknownEncoder); });
    if (!known) {
        Refuse(peer, request, unknownEncoder, send);
        return;
    }
    if (request.type == "KR") {
        IssueKeys(peer, request, text, encoder, send, meanwhile);
    } else if (request.type == "KD") {
        DeleteKey(peer, request, text, encoder, send);
    } else if (request.type == "KZ") {
        ReadKey(text, encoder, request, send);
    } else if (request.type == "KM") {
        ModifyKey(peer, request, text, encoder, send);
    }
}

void KeyDesk::DeleteKey(const std::string& peer, const Record& request, const std::string& text,
                        TBaseDoorlock* encoder, const Send& send) {
    Operate(text, encoder, send, [&](TDoorOperations::Turn& turn, const Send& answerLater) {
        const SystemText room = SystemField(request, "RN");
        const std::string roomNo = Trimmed(room.Bytes());
        const auto answer = [&](const DoorOutcome& outcome) {
            answerLater(Answer(request, StatusOf(outcome), ClearTextOf(outcome)));
        };
        std::int64_t cardNo = 0;
        const auto rooms = roomNo.empty() || !encoder ? std::nullopt : encoder->CardRooms(cardNo);
        if (!rooms && !roomNo.empty() && encoder) {
            // No card of this installation: none at all, or a blank one, is a
            // PMS's check-out. The room's cards are checked out in the lock database.
            const EncoderCard card = encoder->LookAtCard(cardNo);
            if (card == EncoderCard::None || card == EncoderCard::Blank) {
                turn.CheckOut(peer, SystemText::InSystemCodePage(roomNo), answer);
                return;
            }
        }
        // Only the card of the room the PMS names is erased: another room's card stays as it is.
        if (rooms && std::find(rooms->begin(), rooms->end(), roomNo) == rooms->end()) {
            std::string owner;
            for (const auto& r : *rooms) owner += (owner.empty() ? "" : ",") + common::CodePage::System().ToUtf8(r);
            Refuse(peer, request,
                   "发卡器上的卡(卡号 " + std::to_string(cardNo) + ")属于房间 " + (owner.empty() ? "-" : owner) +
                       "，不是房间 " + request.Value("RN").value_or("") + "，未注销",
                   answerLater);
            return;
        }
        turn.EraseCard(peer, answer);
    });
}

void KeyDesk::ReadKey(const std::string& text, TBaseDoorlock* encoder, const Record& request, const Send& send) {
    Operate(text, encoder, send, [&](TDoorOperations::Turn& turn, const Send& answerLater) {
        turn.ReadCard([&](const DoorOutcome& outcome) {
            Record answer = Answer(request, StatusOf(outcome), ClearTextOf(outcome), outcome.cardNo);
            // What the card's record says: its rooms, stay, guest and whether it is still valid.
            const auto facts = outcome.ok && encoder ? encoder->ReadCardFacts() : std::nullopt;
            if (facts && facts->cardNo == outcome.cardNo) {
                std::string rooms;
                for (const auto& r : facts->rooms) rooms += (rooms.empty() ? "" : ",") + common::CodePage::System().ToUtf8(r);
                answer.Add("RN", rooms)
                    .Add("GA", facts->start ? FiasDate(facts->start) : "")
                    .Add("GD", facts->end ? FiasDate(facts->end) : "")
                    .Add("DT", facts->end ? FiasTime(facts->end).substr(0, 4) : "")
                    .Add("GN", common::CodePage::System().ToUtf8(facts->holder))
                    .Add("$4", facts->valid ? "valid" : "invalid");
            }
            answerLater(answer);
        });
    });
}

void KeyDesk::ModifyKey(const std::string& peer, const Record& request, const std::string& text,
                        TBaseDoorlock* encoder, const Send& send) {
    std::string refusal;
    auto read = ReadStay(request, true, refusal);
    if (!read) {
        Refuse(peer, request, refusal, send);
        return;
    }
    GuestStay& stay = *read;
    const SystemText oldRoom = SystemField(request, "RO");
    // A move: the new room's key, the old room's cards checked out. A new
    // departure: the card made again for the same stay, as a copy (the
    // stay's other keys keep theirs).
    stay.copy = oldRoom.Empty();
    Operate(text, encoder, send, [&](TDoorOperations::Turn& turn, const Send& answerLater) {
        // Only the card of the room the KM names (the old room's, for a move)
        // is made again: another guest's card on the encoder stays as it is.
        const auto facts = encoder ? encoder->ReadCardFacts() : std::nullopt;
        if (facts) {
            const std::string roomNo = Trimmed(stay.roomNo.Bytes());
            const std::string from = oldRoom.Empty() ? roomNo : Trimmed(oldRoom.Bytes());
            if (std::find(facts->rooms.begin(), facts->rooms.end(), from) == facts->rooms.end()) {
                std::string owner;
                for (const auto& r : facts->rooms)
                    owner += (owner.empty() ? "" : ",") + common::CodePage::System().ToUtf8(r);
                Refuse(peer, request,
                       "发卡器上的卡(卡号 " + std::to_string(facts->cardNo) + ")属于房间 " + (owner.empty() ? "-" : owner) +
                           "，不是房间 " + common::CodePage::System().ToUtf8(from) + "，未修改",
                       answerLater);
                return;
            }
            // A KM that names no guest keeps the one of the card it replaces.
            if (stay.guestName.Empty() && !facts->holder.empty())
                stay.guestName = SystemText::InSystemCodePage(facts->holder);
        }
        if (!oldRoom.Empty()) {
            DoorOutcome checkedOut;
            turn.CheckOut(peer, oldRoom, [&](const DoorOutcome& outcome) { checkedOut = outcome; });
            if (!checkedOut.ok) {
                answerLater(Answer(request, StatusOf(checkedOut), "原房间 " + request.Value("RO").value_or("") + " " +
                                                               ClearTextOf(checkedOut) + "，未制作新钥匙"));
                return;
            }
        }
        turn.IssueCard(peer, stay, [&](const DoorOutcome& outcome) {
            answerLater(Answer(request, StatusOf(outcome), ClearTextOf(outcome), outcome.cardNo));
        });
    });
}

void KeyDesk::IssueKeys(const std::string& peer, const Record& request, const std::string& text,
                        TBaseDoorlock* encoder, const Send& send, const Meanwhile& meanwhile) {
    // Every value is read before the first card is touched.
    std::string refusal;
    auto read = ReadStay(request, false, refusal);
    const std::string keyType = request.Value("KT").value_or("N");
    const std::string keysText = request.Value("K#").value_or("1");
    const int keys = AllDigits(keysText) && keysText.size() <= 2 ? std::stoi(keysText) : 0;
    if (refusal.empty()) {
        if (keyType != "N" && keyType != "D") refusal = "不支持的钥匙类型(KT): " + keyType;
        else if (keys < 1 || keys > 9) refusal = "钥匙数量(K#)应为 1 到 9: " + keysText;
        else if (!request.Value("KO").value_or("").empty()) refusal = "不支持的钥匙选项(KO): " + *request.Value("KO");
    }
    if (!refusal.empty()) {
        Refuse(peer, request, refusal, send);
        return;
    }
    GuestStay& stay = *read;
    const std::string roomNo = stay.roomNo.Bytes();

    std::int64_t written = 0;
    // From the first key on, the encoder is this KR's until its last key:
    // another request on it waits, so the card reported made is not written over.
    std::optional<TDoorOperations::EncoderHold> hold;
    if (keys > 1) hold.emplace(door_, encoder);
    // Which key of how many an answer is for, with more than one.
    const auto keyOf = [keys](int key) { return keys > 1 ? std::to_string(key) + "/" + std::to_string(keys) : std::string(); };
    for (int key = 1; key <= keys; ++key) {
        // Every key after the first is a copy: a second new card would retire the first.
        stay.copy = keyType == "D" || key > 1;
        if (key > 1 && encoder) {
            // Records for other encoders are carried out while this one waits.
            const std::string port = encoder->EncoderName();
            waiting_.insert(port);
            const NextCard next = WaitForNextCard(*encoder, written, meanwhile);
            waiting_.erase(waiting_.find(port));
            if (next == NextCard::LinkEnded) {
                s_.log.WriteLog("FIAS KR from " + peer + ", room " + roomNo + ": keys " + std::to_string(key) +
                                " to " + std::to_string(keys) + " not made, the link to the PMS ended");
                return;
            }
            if (next != NextCard::Laid) {
                const Why why = NotLaid(next);
                s_.log.WriteLog("FIAS KR from " + peer + ", room " + roomNo + ": key " + std::to_string(key) +
                                " of " + std::to_string(keys) + " not made, " + why.logged);
                const std::string reason = "第" + std::to_string(key) + "张钥匙未制作: " + why.clearText;
                for (; key <= keys; ++key) send(Answer(request, kAnswerRetry, reason, 0, keyOf(key)));
                return;
            }
        }
        DoorOutcome made;
        bool answered = false;
        answered = Operate(
            text, encoder, send,
            [&](TDoorOperations::Turn& turn, const Send& answerLater) {
                turn.IssueCard(peer, stay, [&](const DoorOutcome& outcome) {
                    made = outcome;
                    written = outcome.cardNo;
                    answerLater(Answer(request, StatusOf(outcome), ClearTextOf(outcome), outcome.cardNo, keyOf(key)));
                });
            },
            hold ? &*hold : nullptr);
        if (!answered) {
            // Nobody is left to lay the next cards on or to hear of them.
            if (key < keys)
                s_.log.WriteLog("FIAS KR from " + peer + ", room " + roomNo + ": keys " + std::to_string(key + 1) +
                                " to " + std::to_string(keys) + " not made, the link to the PMS is lost");
            return;
        }
        if (!made.ok) {
            // The keys after a failed one would be copies of a card that was not made.
            for (++key; key <= keys; ++key)
                send(Answer(request, StatusOf(made), ClearTextOf(made), 0, keyOf(key)));
            return;
        }
    }
}

KeyDesk::Why KeyDesk::NotLaid(NextCard next) const {
    if (next == NextCard::GoingDown) return {"接口服务正在停止", "the service is going down"};
    const std::string seconds = std::to_string(settings_.nextCardSeconds);
    return {seconds + " 秒内未放上下一张卡", "no next card was laid on within " + seconds + " s"};
}

KeyDesk::NextCard KeyDesk::WaitForNextCard(TBaseDoorlock& encoder, std::int64_t written,
                                           const Meanwhile& meanwhile) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(settings_.nextCardSeconds);
    while (true) {
        bool laid = false;
        door_.Exclusive([&] {
            std::int64_t cardNo = 0;
            const EncoderCard card = encoder.LookAtCard(cardNo);
            // A blank card, or any card other than the one just written (the
            // issue path erases a card of this hotel first, as for XML).
            laid = card == EncoderCard::Blank || card == EncoderCard::Unreadable ||
                   (card == EncoderCard::Written && cardNo != written);
        });
        if (laid) return NextCard::Laid;
        if (goingDown_) return NextCard::GoingDown;
        if (!meanwhile()) return NextCard::LinkEnded;
        if (Clock::now() >= deadline) return NextCard::NotInTime;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

} // namespace kestavel::fias
