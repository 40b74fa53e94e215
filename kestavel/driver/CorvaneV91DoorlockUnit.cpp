#include "driver/CorvaneV91DoorlockUnit.h"

#include "common/CodePage.h"
#include "common/DurableFile.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"
#include "driver/ResultCodeText.h"
#include "shell/LogFileUnit.h"
#include "shell/OptionUnit.h"

#include <wardlen.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using common::Sys;

namespace kestavel {

void TCorvaneV91Doorlock::LogFailure(const std::string& line, std::int32_t result) {
    lastResult_ = result;
    log_.WriteLog(line + common::ResultCodeHex(result));
    log_.WriteLog(ResultCodeLine(result));
}

void TCorvaneV91Doorlock::ShowOptions() {
    // Runs without the door operation lock: the dialog takes it for its save.
    if (optionsDialog_) optionsDialog_(option_);
}

namespace {

// Wardlen.log lies beside the Wardlen.ini the library reads: in WARDLEN_HOME,
// else in the data folder installed for the library, else in its own folder.
std::string WardlenLogPath() {
    const std::string home = common::EnvironmentValue("WARDLEN_HOME");
    const std::string folder =
        home.empty() ? common::DataFolderFor(common::ModuleFolderOf(reinterpret_cast<const void*>(&StartSession_v2)))
                     : common::WithTrailingSeparator(home);
    return folder + "Wardlen.log";
}

} // namespace

int TCorvaneV91Doorlock::RepeatWardlenLog(const std::string& path, long long from) {
    std::istringstream lines(common::ReadFileFrom(path, from).value_or(""));
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Each line of Wardlen.log carries its own time stamp; this log adds one.
        if (line.size() > 20) line = line.substr(20);
        log_.WriteLog("Wardlen: " + line);
        // What the settings give away (said at every session start) is no repair.
        if (line.rfind("Encrypt=0: ", 0) != 0 && line.rfind("TrustServerCertificate=1: ", 0) != 0) ++count;
    }
    return count;
}

bool TCorvaneV91Doorlock::OpenPort() {
    const std::string wardlenLog = WardlenLogPath();
    const long long before = common::FileSizeOf(wardlenLog);
    const std::int32_t result =
        StartSession_v2(option_.SoftwareType(), option_.VersionNo(), option_.Server.c_str(), "Sys");
    if (result != 0) {
        // What the library could say about it (a driver that cannot be
        // loaded, a database that cannot be reached) belongs beside the failure.
        RepeatWardlenLog(wardlenLog, before);
        LogFailure(Sys("初始化失败: ") + option_.PortName + " ", result);
        return false;
    }
    Beep();
    return true;
}

void TCorvaneV91Doorlock::Beep() {}


namespace {

constexpr const char* kSettlementBegins = "The lock session at start-up begins: Wardlen.log at byte ";

// Where the previous start's settlement began in Wardlen.log, when that start
// was cut short before it could repeat what the settlement wrote (its
// "begins" line is the last of its kind, and no line about its outcome follows).
std::optional<long> CutShortSettlement(const std::string& tail) {
    const auto begins = tail.rfind(kSettlementBegins);
    if (begins == std::string::npos) return std::nullopt;
    if (tail.find("The lock session at start-up ", begins + 1) != std::string::npos) return std::nullopt;
    return std::atol(tail.c_str() + begins + std::strlen(kSettlementBegins));
}

} // namespace

void TCorvaneV91Doorlock::SettleUnfinishedWork(const std::string& previousLogTail) {
    const std::string wardlenLog = WardlenLogPath();
    // Only what this session adds: the log grows for the installation's life.
    const long long before = common::FileSizeOf(wardlenLog);
    // And what the settlement of a start cut short wrote, which its own run
    // could not repeat here any more.
    if (const auto cut = CutShortSettlement(previousLogTail); cut && *cut < before) {
        log_.WriteLog("The previous start was cut short while it settled what a stop left unfinished; what it "
                      "had written to " + wardlenLog + ":");
        RepeatWardlenLog(wardlenLog, *cut);
    }
    log_.WriteLog(kSettlementBegins + std::to_string(before));
    const std::int32_t result =
        StartSession_v2(option_.SoftwareType(), option_.VersionNo(), option_.Server.c_str(), "Sys");
    if (result == 0) EndSession();
    const int repaired = RepeatWardlenLog(wardlenLog, before);
    if (result != 0) {
        log_.WriteLog("The lock session at start-up failed with " + common::ResultCodeHex(result) +
                      ": what a stop left unfinished is settled at the first card operation instead");
        log_.WriteLog(ResultCodeLine(result));
    } else {
        log_.WriteLog(repaired == 0 ? std::string("The lock session at start-up found nothing a stop left unfinished")
                                    : "The lock session at start-up settled what a stop left unfinished (the lines "
                                      "above, from " + wardlenLog + ")");
    }
}

bool TCorvaneV91Doorlock::ClosePort() {
    EndSession();
    return true;
}

namespace {

struct ErasedBeforeIssue {
    std::int32_t result = 0;
    std::int32_t cardNo = 0;
    std::string rooms; // the lock numbers of its record, as ReadKeyCard gives them
};

// The erase before an issue takes back whatever guest card lies on the
// encoder. It is read first and then erased by its number, so that the log
// can say which card that was: the encoder is still read once and erased
// once, and a card the read refuses (blank, not a guest card, unknown to the
// lock database) is refused with the code the erase would give.
ErasedBeforeIssue EraseBeforeIssue(int port) {
    char lockNos[WARDLEN_TEXT_BUFFER_SIZE] = {0}, doorCodes[WARDLEN_TEXT_BUFFER_SIZE] = {0},
         period[WARDLEN_TEXT_BUFFER_SIZE] = {0}, holder[WARDLEN_TEXT_BUFFER_SIZE] = {0},
         idNo[WARDLEN_TEXT_BUFFER_SIZE] = {0};
    ErasedBeforeIssue erased;
    std::int32_t status = 0, breakfast = 0;
    erased.result = ReadKeyCard(port, lockNos, doorCodes, period, holder, idNo, &erased.cardNo, &status, &breakfast);
    if (erased.result != 0) return erased;
    erased.rooms = common::TrimTrailingBlanks(lockNos);
    erased.result = EraseKeyCard(port, erased.cardNo);
    return erased;
}

} // namespace

bool TCorvaneV91Doorlock::IssueCard(const std::string&, const std::string&, const std::string&,
                                    const std::string& RoomNo, const std::string& GuestName,
                                    common::DateTime StartTime, common::DateTime, common::DateTime EndTime,
                                    common::DateTime, bool IsCopy, std::int64_t& CardNo) {
    lastResult_ = 0;
    if (!OpenPort()) return false;
    bool ok = false;
    const ErasedBeforeIssue before = EraseBeforeIssue(option_.PortNo());
    const std::int32_t erased = before.result;
    if (erased != 0 && erased != WARDLEN_BLANK_CARD) {
        LogFailure(Sys("销卡失败"), erased);
    } else {
        if (erased == 0)
            log_.WriteLog("Before the issue, the card on the encoder was erased: card " + std::to_string(before.cardNo) +
                          " of room " + before.rooms + " (its record is now erased)");
        const std::string period = common::FormatPeriodText(StartTime, EndTime);
        const std::string& gates = option_.CommonGate;
        // The library writes a 32-bit card number; it is widened only on success.
        std::int32_t issued = 0;
        const std::int32_t result =
            IsCopy ? DupKey(option_.PortNo(), RoomNo.c_str(), gates.c_str(), period.c_str(), GuestName.c_str(),
                            nullptr, 0, 1, &issued)
                   : NewKey(option_.PortNo(), RoomNo.c_str(), gates.c_str(), period.c_str(), GuestName.c_str(),
                            nullptr, 0, 1, &issued);
        if (result != 0) {
            LogFailure(Sys("发卡失败"), result);
        } else {
            CardNo = issued;
            Beep();
            log_.WriteLog(Sys("发卡成功,卡号为:") + std::to_string(CardNo));
            ok = true;
        }
    }
    ClosePort();
    return ok;
}

namespace {

// The number of the card on the encoder at `port`, in `cardNo`; the library's result.
std::int32_t ReadCardNumber(int port, std::int32_t& cardNo) {
    char lockNos[WARDLEN_TEXT_BUFFER_SIZE] = {0}, doorCodes[WARDLEN_TEXT_BUFFER_SIZE] = {0},
         period[WARDLEN_TEXT_BUFFER_SIZE] = {0}, holder[WARDLEN_TEXT_BUFFER_SIZE] = {0},
         idNo[WARDLEN_TEXT_BUFFER_SIZE] = {0};
    std::int32_t status = 0, breakfast = 0;
    return ReadKeyCard(port, lockNos, doorCodes, period, holder, idNo, &cardNo, &status, &breakfast);
}

} // namespace

bool TCorvaneV91Doorlock::ReadCard(std::int64_t& CardNo) {
    lastResult_ = 0;
    if (!OpenPort()) return false;
    std::int32_t cardNo = 0;
    const std::int32_t result = ReadCardNumber(option_.PortNo(), cardNo);
    bool ok = false;
    if (result != 0) {
        LogFailure(Sys("读卡失败"), result);
    } else {
        Beep();
        CardNo = cardNo;
        log_.WriteLog(Sys("读卡成功,卡号为:") + std::to_string(CardNo));
        ok = true;
    }
    ClosePort();
    return ok;
}

bool TCorvaneV91Doorlock::EraseCard() {
    lastResult_ = 0;
    if (!OpenPort()) return false;
    const std::int32_t result = EraseKeyCard(option_.PortNo(), 0);
    bool ok = false;
    if (result != 0) {
        LogFailure(Sys("销卡失败"), result);
    } else {
        Beep();
        log_.WriteLog(Sys("销卡成功"));
        ok = true;
    }
    ClosePort();
    return ok;
}

std::unique_ptr<TBaseDoorlock> TCorvaneV91Doorlock::OnEncoder(const std::string& PortName) {
    auto option = std::make_shared<TOption>(option_);
    option->PortName = PortName;
    return std::make_unique<TCorvaneV91Doorlock>(std::move(option), log_);
}

EncoderCard TCorvaneV91Doorlock::LookAtCard(std::int64_t& CardNo) {
    if (StartSession_v2(option_.SoftwareType(), option_.VersionNo(), option_.Server.c_str(), "Sys") != 0)
        return EncoderCard::Unreadable;
    std::int32_t cardNo = 0;
    const std::int32_t result = ReadCardNumber(option_.PortNo(), cardNo);
    EndSession();
    if (result == 0) {
        CardNo = cardNo;
        return EncoderCard::Written;
    }
    if (result == WARDLEN_BLANK_CARD) return EncoderCard::Blank;
    // FFFF0001, the encoder's "no card" (docs/result-codes.md).
    constexpr std::int32_t kNoCardOnEncoder = -65535;
    return result == kNoCardOnEncoder ? EncoderCard::None : EncoderCard::Unreadable;
}

std::optional<CardFacts> TCorvaneV91Doorlock::ReadCardFacts() {
    if (StartSession_v2(option_.SoftwareType(), option_.VersionNo(), option_.Server.c_str(), "Sys") != 0)
        return std::nullopt;
    char lockNos[WARDLEN_TEXT_BUFFER_SIZE] = {0}, doorCodes[WARDLEN_TEXT_BUFFER_SIZE] = {0},
         period[WARDLEN_TEXT_BUFFER_SIZE] = {0}, holder[WARDLEN_TEXT_BUFFER_SIZE] = {0},
         idNo[WARDLEN_TEXT_BUFFER_SIZE] = {0};
    std::int32_t cardNo = 0, status = 0, breakfast = 0;
    const std::int32_t result =
        ReadKeyCard(option_.PortNo(), lockNos, doorCodes, period, holder, idNo, &cardNo, &status, &breakfast);
    EndSession();
    if (result != 0) return std::nullopt;
    CardFacts facts;
    facts.cardNo = cardNo;
    std::istringstream list(lockNos);
    for (std::string room; std::getline(list, room, ',');)
        if (!common::TrimTrailingBlanks(room).empty()) facts.rooms.push_back(common::TrimTrailingBlanks(room));
    // The period as the library writes it: "yyyymmddhhnn" twice.
    const auto part = [&](std::size_t at) -> common::DateTime {
        const std::string p(period);
        if (p.size() < at + 12) return 0;
        auto digits = [&](std::size_t from, std::size_t n) { return std::atoi(p.substr(at + from, n).c_str()); };
        common::DateTimeFields f;
        f.year = digits(0, 4);
        f.month = digits(4, 2);
        f.day = digits(6, 2);
        f.hour = digits(8, 2);
        f.minute = digits(10, 2);
        return common::EncodeDateTime(f).value_or(0);
    };
    facts.start = part(0);
    facts.end = part(12);
    facts.holder = holder;
    facts.valid = status == 1;
    return facts;
}

std::string TCorvaneV91Doorlock::EncoderName() const { return option_.PortName; }

bool TCorvaneV91Doorlock::CheckOutRoom(const std::string& RoomNo) {
    lastResult_ = 0;
    if (!OpenPort()) return false;
    const std::int32_t result = CheckOut(RoomNo.c_str(), 0);
    if (result != 0) LogFailure(Sys("退房失败"), result);
    else log_.WriteLog(Sys("退房成功,房间:") + RoomNo);
    ClosePort();
    return result == 0;
}

} // namespace kestavel
