// The lock driver that works through Wardlen: every card operation is a
// session of its own, and every outcome goes to the log in fixed words.
#pragma once

#include "driver/BaseDoorlockUnit.h"

#include <functional>
#include <memory>

namespace kestavel {

class TLogFile;
class TOption;

class TCorvaneV91Doorlock : public TBaseDoorlock {
public:
    // Shows the options dialog for the lock settings, modally; the dialog saves them itself.
    using OptionsDialog = std::function<void(TOption&)>;

    TCorvaneV91Doorlock(TOption& option, TLogFile& log, OptionsDialog optionsDialog = {})
        : option_(option), log_(log), optionsDialog_(std::move(optionsDialog)) {}
    // Works with a settings copy of its own.
    TCorvaneV91Doorlock(std::shared_ptr<TOption> option, TLogFile& log)
        : ownOption_(std::move(option)), option_(*ownOption_), log_(log) {}

    void ShowOptions() override;
    bool OpenPort() override;
    void Beep() override;
    bool ClosePort() override;
    bool IssueCard(const std::string& RegisterId, const std::string& BuildingCode, const std::string& FloorCode,
                   const std::string& RoomNo, const std::string& GuestName, common::DateTime StartTime,
                   common::DateTime StartTime2, common::DateTime EndTime, common::DateTime EndTime2, bool IsCopy,
                   std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    // At start-up, before any request is taken: a lock session of its own, so
    // that what a stop left unfinished is settled now rather than at the
    // first guest's card. What the library repaired (its Wardlen.log lines
    // of that session) is repeated in this log.
    // `previousLogTail`: the end of the log as the previous run left it
    // (NewestDayLogTail before this run wrote to it), which tells whether its
    // own settlement was cut short.
    void SettleUnfinishedWork(const std::string& previousLogTail = {});
    bool EraseCard() override;
    std::unique_ptr<TBaseDoorlock> OnEncoder(const std::string& PortName) override;
    EncoderCard LookAtCard(std::int64_t& CardNo) override;
    std::optional<CardFacts> ReadCardFacts() override;
    bool CheckOutRoom(const std::string& RoomNo) override;
    std::int32_t LastResult() const override { return lastResult_; }
    std::string EncoderName() const override;

private:
    // The failure line, the code appended in hexadecimal, then the code in words.
    void LogFailure(const std::string& line, std::int32_t result);
    // Repeats what the library wrote to Wardlen.log from `from` on as
    // "Wardlen: ..." lines; answers how many, the notices of what the
    // settings give away (Encrypt=0, TrustServerCertificate=1) not counted.
    int RepeatWardlenLog(const std::string& path, long long from);

    // The copy of the settings an encoder of its own works with (OnEncoder).
    std::shared_ptr<TOption> ownOption_;
    TOption& option_;
    TLogFile& log_;
    OptionsDialog optionsDialog_;
    std::int32_t lastResult_ = 0;
};

} // namespace kestavel
