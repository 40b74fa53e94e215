/*
 * Runs the FIAS link as one of the service's front doors. Open loads the settings, then builds and
 * starts a Link, and returns the text that tells the outcome, empty when the link is switched off.
 * The link pointer is the only state: it is set while the link runs, Listening reports just that,
 * and Close stops and drops it.
 */
#include "fias/FiasFrontDoor.h"

#include "common/CodePage.h"
#include "fias/FiasLink.h"
#include "shell/ListenError.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

namespace kestavel::fias {

namespace {

class FiasDoor : public FrontDoor {
public:
    FiasDoor(const ServiceContext& context, TDoorOperations& operations) : context_(context), operations_(operations) {}

    std::string Open() override {
        auto settings = Settings::Load(context_.sysOption.FileName);
        if (!settings.faults.empty()) {
            for (const auto& fault : settings.faults)
                context_.log.WriteLog("FIAS link not started: [Fias] " + fault + " (Option.ini)");
            return "FIAS 接口未启动：Option.ini 的 [Fias] 设置有误，见日志";
        }
        // Checked after the faults, so a faulty section is reported even with the link off.
        if (settings.mode == Settings::Mode::Off) return {};
        link_ = std::make_unique<Link>(std::move(settings), operations_,
                                       ClientAllowList::Parse(context_.sysOption.AllowedClients), context_.version);
        try {
            link_->Start();
        } catch (const ListenError& e) {
            context_.log.WriteLog(std::string("FIAS link not started: ") + e.what());
            // Listening goes by the pointer alone, so a link that failed to start must not stay in
            // it.
            link_.reset();
            return "FIAS 接口未能启动：" + common::CodePage::System().ToUtf8(e.what());
        }
        return "FIAS 接口已经启动";
    }

    bool Close(std::string&) override {
        if (link_) link_->Stop();
        link_.reset();
        return true;
    }

    bool Listening() const override { return link_ != nullptr; }

private:
    // Both references must outlive the door.
    const ServiceContext& context_;
    TDoorOperations& operations_;
    std::unique_ptr<Link> link_;
};

} // namespace

std::unique_ptr<FrontDoor> MakeFiasDoor(const ServiceContext& context, TDoorOperations& operations) {
    return std::make_unique<FiasDoor>(context, operations);
}

} // namespace kestavel::fias
