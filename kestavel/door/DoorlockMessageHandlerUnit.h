// The XML door's translator: reads a DoorRequest into the door operations'
// terms and their outcome back into a DoorResponse.
#pragma once

#include "door/DoorRequest.h"
#include "door/DoorResponse.h"
#include "door/DoorServices.h"
#include "door/XmlReader.h"
#include "shell/RequestHandler.h"

#include <string>

namespace kestavel {

class TDoorlockMessageHandler : public IRequestHandler {
public:
    explicit TDoorlockMessageHandler(DoorlockServices services) : s_(services) {}

    // Throws when the request cannot be read; then nothing has been carried out and nothing is sent.
    void HandleMessage(TDoorOperations::Turn& turn, IConnection& connection, const std::u32string& text) override;
    std::string Describe(const std::u32string& text) const override;

    void SendResponse(IConnection& connection, const TResponse& response);

private:
    // The IssueCard request's eleven values; throws RequestNotAnswered when one is missing or wrong.
    static GuestStay ReadGuestStay(const XmlElement& root);
    void LogSenderClosedEarly(const IConnection& connection, const std::string& type, const XmlElement& root);

    DoorlockServices s_;
    std::string request_; // what the request being handled asks, for the log
};

} // namespace kestavel
