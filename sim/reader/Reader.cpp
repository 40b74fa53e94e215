// A simulated card encoder behind the driver's ten functions.
#include "EncoderState.h"
#include "ReaderDriver.h"

#include "common/TextUtil.h"

#include <cstring>
#include <chrono>
#include <thread>
#include <string>

namespace {

using common::IniDocument;
using readersim::WithEncoderState;

// Looked up at every call, so the encoder can be pointed elsewhere between calls.
std::string Folder() { return readersim::EncoderFolder(); }

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Records set-up values; never fails the caller.
void RecordSetup(const std::function<void(IniDocument&)>& set) {
    if (Folder().empty()) return;
    try {
        // Every session start sets the same values again: the file is
        // locked and written only when one changed.
        IniDocument now = readersim::ReadEncoderState(Folder());
        const std::string was = now.Serialize();
        set(now);
        if (now.Serialize() == was) return;
        WithEncoderState(Folder(), [&](IniDocument& ini) {
            const std::string before = ini.Serialize();
            set(ini);
            return ini.Serialize() != before;
        });
    } catch (...) {
    }
}

std::string KeyHex(const unsigned char* key) {
    std::string out;
    for (int i = 0; key && i < 6; ++i) out += common::HexPadded(key[i], 2);
    return out;
}

// Whether a card function is expected to change the card: a read is first
// tried without the lock.
enum class Expect { Read, Change };

// The common path of the card functions: port check, injected fault, card present.
// `act` gets the state and the section of the card on the port, and returns
// the function's result and whether the state changed.
int32_t CardFunction(const char* name, int32_t port, Expect expect,
                     const std::function<int32_t(IniDocument&, const std::string&, bool&)>& act) {
    if (port < 0 || port > 8) return readersim::kPortNotOpen;
    if (Folder().empty()) return readersim::kNoStateFolder;
    // A read that changes nothing is answered from the file as it is; one
    // with a fault or a delay to act on, and every change, under the lock.
    if (expect == Expect::Read) {
        try {
            IniDocument ini = readersim::ReadEncoderState(Folder());
            if (!ini.Get("Slow", name) && !ini.Get("SlowAfter", name) && !ini.Get("Fail", name)) {
                const std::string card = readersim::CardSection(ini, port);
                if (ini.GetInteger(card, "Present", 0) == 0) return readersim::kNoCard;
                bool changed = false;
                const int32_t result = act(ini, card, changed);
                if (!changed) return result;
            }
        } catch (...) {
            return readersim::kNoCard;
        }
    }
    int32_t result = 0;
    int slowAfter = 0;
    try {
        WithEncoderState(Folder(), [&](IniDocument& ini) {
            // A slow encoder: the card function takes this many milliseconds
            // before it acts ("Slow"), or after the card is changed and
            // before it returns ("SlowAfter").
            if (const int ms = ini.GetInteger("Slow", name, 0); ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            slowAfter = ini.GetInteger("SlowAfter", name, 0);
            if (auto fault = ini.Get("Fail", name)) {
                ini.Remove("Fail", name);
                result = common::ParseProfileInteger(*fault).value_or(-1);
                return true;
            }
            const std::string card = readersim::CardSection(ini, port);
            if (ini.GetInteger(card, "Present", 0) == 0) {
                result = readersim::kNoCard;
                return false;
            }
            bool changed = false;
            result = act(ini, card, changed);
            return changed;
        });
    } catch (...) {
        return readersim::kNoCard;
    }
    if (slowAfter > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowAfter));
    return result;
}

// Erased: the data goes, the chip and its identifier stay.
void MakeBlank(IniDocument& ini, const std::string& card) { ini.Set(card, "Data", ""); }

} // namespace

extern "C" {

READER_API int32_t READER_CALL SetHotelId(int32_t HotelId, int32_t GroupId) {
    RecordSetup([&](IniDocument& ini) {
        ini.SetInteger("Setup", "HotelId", HotelId);
        ini.SetInteger("Setup", "GroupId", GroupId);
    });
    return 0;
}

READER_API int32_t READER_CALL SetMode(int32_t Mode) {
    RecordSetup([&](IniDocument& ini) { ini.SetInteger("Setup", "Mode", Mode); });
    return 0;
}

READER_API int32_t READER_CALL SetLockVersion(uint16_t LockVersion) {
    RecordSetup([&](IniDocument& ini) { ini.SetInteger("Setup", "LockVersion", LockVersion); });
    return 0;
}

READER_API int32_t READER_CALL SetKeySection(int32_t KeySection) {
    RecordSetup([&](IniDocument& ini) { ini.SetInteger("Setup", "KeySection", KeySection); });
    return 0;
}

READER_API int32_t READER_CALL SetInitKey(int32_t InitKeyMode, int32_t KeyFlag, const unsigned char* SystemKey) {
    RecordSetup([&](IniDocument& ini) {
        ini.SetInteger("Setup", "InitKeyMode", InitKeyMode);
        ini.SetInteger("Setup", "KeyFlag", KeyFlag);
        ini.Set("Setup", "SystemKey", KeyHex(SystemKey));
    });
    return 0;
}

READER_API int32_t READER_CALL SetSwitchInitKey(int32_t SwitchKeyMode, int32_t KeyFlag, const unsigned char* SystemKey) {
    RecordSetup([&](IniDocument& ini) {
        ini.SetInteger("Setup", "SwitchKeyMode", SwitchKeyMode);
        ini.SetInteger("Setup", "SwitchKeyFlag", KeyFlag);
        ini.Set("Setup", "SwitchSystemKey", KeyHex(SystemKey));
    });
    return 0;
}

READER_API int32_t READER_CALL ReadKey(int32_t Port, char* CardData, int32_t* CardId, int32_t /*Model*/) {
    return CardFunction("ReadKey", Port, Expect::Read, [&](IniDocument& ini, const std::string& card, bool&) {
        const std::string data = ini.GetString(card, "Data", "").substr(0, readersim::kMaxCardData);
        if (CardData) {
            std::memset(CardData, 0, READER_CARD_DATA_SIZE);
            std::memcpy(CardData, data.data(), data.size());
        }
        if (CardId) *CardId = ini.GetInteger(card, "Id", 0);
        return 0;
    });
}

READER_API int32_t READER_CALL IssueKey(int32_t Port, const char* CardNo, const char* Text0000, const char* Bed,
                                        const char* Time, uint16_t DoorBits, const char* LockText, uint16_t LiftBits,
                                        int32_t TimeMode, uint16_t UnlockFlag, uint16_t NoFlag, int32_t* CardId,
                                        int32_t Model) {
    return CardFunction("IssueKey", Port, Expect::Change, [&](IniDocument& ini, const std::string& card, bool& changed) {
        ini.SetInteger("Issue", "Port", Port);
        ini.Set("Issue", "CardNo", Text(CardNo));
        ini.Set("Issue", "Text0000", Text(Text0000));
        ini.Set("Issue", "Bed", Text(Bed));
        ini.Set("Issue", "Time", Text(Time));
        ini.Set("Issue", "DoorBits", common::HexPadded(DoorBits, 4));
        ini.Set("Issue", "LockText", Text(LockText));
        ini.Set("Issue", "LiftBits", common::HexPadded(LiftBits, 4));
        ini.SetInteger("Issue", "TimeMode", TimeMode);
        ini.SetInteger("Issue", "UnlockFlag", UnlockFlag);
        ini.SetInteger("Issue", "NoFlag", NoFlag);
        ini.SetInteger("Issue", "Model", Model);
        std::string data = Text(CardNo) + Text(Bed) + Text(Time) + common::HexPadded(DoorBits, 4) +
                           common::HexPadded(LiftBits, 4) + Text(LockText);
        // The chip keeps its identifier; a card laid without one gets one now.
        int32_t id = ini.GetInteger(card, "Id", 0);
        if (id == 0) id = readersim::NewChipId();
        ini.Set(card, "Data", data.substr(0, readersim::kMaxCardData));
        ini.SetInteger(card, "Id", id);
        if (CardId) *CardId = id;
        changed = true;
        return 0;
    });
}

READER_API int32_t READER_CALL EraseKey(int32_t Port, const char* CardNo, int32_t CardId, int32_t /*Model*/) {
    return CardFunction("EraseKey", Port, Expect::Change, [&](IniDocument& ini, const std::string& card, bool& changed) {
        const std::string data = ini.GetString(card, "Data", "");
        const std::string number = Text(CardNo);
        if (data.compare(0, number.size(), number) != 0) return readersim::kEraseRefused;
        if (CardId != 0 && CardId != ini.GetInteger(card, "Id", 0)) return readersim::kEraseRefused;
        MakeBlank(ini, card);
        changed = true;
        return 0;
    });
}

// Erases the card whose data the caller read with ReadKey; the data must be
// handed back as it was read, all 128 bytes, or the card is not found.
READER_API int32_t READER_CALL EraseKeyNotInit(int32_t Port, const char* CardData, int32_t /*CardId*/,
                                               int32_t /*Model*/) {
    return CardFunction("EraseKeyNotInit", Port, Expect::Change, [&](IniDocument& ini, const std::string& card, bool& changed) {
        const std::string given = CardData ? std::string(CardData, ::strnlen(CardData, READER_CARD_DATA_SIZE)) : "";
        ini.Set("EraseKeyNotInit", "Data", given);
        changed = true;
        if (given != ini.GetString(card, "Data", "").substr(0, readersim::kMaxCardData)) return readersim::kEraseRefused;
        MakeBlank(ini, card);
        return 0;
    });
}

} // extern "C"
