#include "door/XmlFrontDoor.h"

#include "common/CodePage.h"
#include "door/DoorlockMessageHandlerUnit.h"
#include "shell/LogFileUnit.h"
#include "shell/RequestListener.h"
#include "shell/SysOptionUnit.h"

#include <cstdio>

namespace kestavel {

namespace {

class XmlDoor : public FrontDoor {
public:
    XmlDoor(const ServiceContext& context, TDoorOperations& operations) : context_(context), operations_(operations) {}

    std::string Open() override {
        const auto allowed = ClientAllowList::Parse(context_.sysOption.AllowedClients);
        for (const auto& entry : allowed.Invalid())
            context_.log.WriteLog(common::Sys("AllowedClients 中的无效地址已忽略: ") + entry);
        TDoorOperations& operations = operations_;
        listener_ = std::make_unique<RequestListener>(
            [&operations] { return std::make_unique<TDoorlockMessageHandler>(operations.Services()); }, context_.log,
            operations_, allowed);
        listener_->SetIdleTimeout(std::chrono::seconds(context_.sysOption.IdleTimeoutSeconds));
        listener_->SetMaxConnections(context_.sysOption.MaxConnections);
        try {
            const int port = context_.sysOption.DoorlockPortNo;
            if (port < 0 || port > 65535)
                throw ListenError("Invalid port " + std::to_string(port), port, ListenError::Reason::InvalidPort);
            listener_->Start(static_cast<std::uint16_t>(port));
        } catch (const ListenError& e) {
            error_ = ListenErrorText(e);
            detail_ = e.what();
            return "门锁接口监听服务器未能启动：" + error_;
        }
        context_.log.WriteLog("The listener listens on port " + std::to_string(listener_->Port()) +
                              ", every IPv4 address of this machine");
        return "门锁接口监听服务器已经启动...";
    }

    bool Close(std::string& windowLine) override {
        if (!listener_ || !listener_->Active()) return true;
        if (!listener_->Stop()) return false;
        windowLine = "接口监听服务器已经停止。";
        return true;
    }

    bool Listening() const override { return listener_ && listener_->Active(); }

    std::string Status() const override {
        if (Listening()) return "监听端口: " + std::to_string(listener_->Port());
        return error_.empty() ? "未在监听" : "未在监听：" + error_;
    }

    std::string OpenError() const override { return error_; }
    std::string OpenErrorDetail() const override { return detail_; }

private:
    const ServiceContext& context_;
    TDoorOperations& operations_;
    std::unique_ptr<RequestListener> listener_;
    std::string error_, detail_;
};

} // namespace

std::unique_ptr<FrontDoor> MakeXmlDoor(const ServiceContext& context, TDoorOperations& operations) {
    return std::make_unique<XmlDoor>(context, operations);
}

} // namespace kestavel
