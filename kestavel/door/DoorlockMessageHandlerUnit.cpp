#include "door/DoorlockMessageHandlerUnit.h"

#include "common/CodePage.h"
#include "common/TextUtil.h"
#include "door/RequestValues.h"
#include "shell/LogFileUnit.h"
#include "shell/SysOptionUnit.h"

using common::Sys;

namespace kestavel {

namespace {

// Positions count from 0. A missing element ends the request with an exception instead of passing
// an empty value on to a card.
const XmlElement& Position(const XmlElement& root, std::size_t position) {
    const XmlElement* child = root.Child(position);
    if (!child) throw RequestNotAnswered("the request has no element at position " + std::to_string(position));
    return *child;
}

// Joins the date and the time from two neighbouring elements with a space: position 6 reads
// elements 6 and 7.
common::DateTime ReadDateTimePair(const XmlElement& root, std::size_t datePosition) {
    const std::string text = Position(root, datePosition).value + " " + Position(root, datePosition + 1).value;
    const int currentYear = common::DecodeDateTime(common::NowLocal()).year;
    auto value = ReadRequestDateTime(text, currentYear);
    if (!value) throw RequestNotAnswered("'" + text + "' is not a valid date and time");
    return *value;
}

XmlDocument LoadRequest(const std::string& message) {
    try {
        return XmlDocument::Load(message);
    } catch (const XmlError& e) {
        // Turns the parser's error into the same exception type as a missing or wrong value, so
        // callers meet one type for these unreadable requests.
        throw RequestNotAnswered(std::string("not well-formed XML (") + e.what() + ")");
    }
}

} // namespace

void TDoorlockMessageHandler::LogSenderClosedEarly(const IConnection& connection, const std::string& type,
                                                   const XmlElement& root) {
    std::string line = "The client " + connection.PeerAddress() + " had closed its side before its " + type +
                       " request was carried out";
    if (type == "IssueCard") {
        // The room is element 4, as in ReadGuestCardRequest. It may be missing here, because this
        // line is logged before the values are checked.
        const XmlElement* room = root.Child(4);
        line += " (room " + (room ? room->value : std::string()) + "): if it gave up, a second card may follow";
    }
    s_.log.WriteLog(line);
}

namespace {

// "IssueCard, room 0101", "ReadCard": what a request asks, for the log.
std::string RequestSummary(const std::string& type, const XmlElement& root) {
    if (type != "IssueCard") return type;
    const XmlElement* room = root.Child(4);
    return type + ", room " + (room ? room->value : std::string());
}

} // namespace

// Serves only to describe a request, so text that can't be parsed gives an empty string instead of
// an exception.
std::string TDoorlockMessageHandler::Describe(const std::u32string& text) const {
    try {
        const XmlDocument document = XmlDocument::Load(common::CodePage::System().FromUnicode(text));
        return RequestSummary(common::TrimControl(document.Root().Attribute("type")), document.Root());
    } catch (const std::exception&) {
        return {};
    }
}

void TDoorlockMessageHandler::HandleMessage(TDoorOperations::Turn& turn, IConnection& connection,
                                            const std::u32string& text) {
    // XML is read in the system code page, so its values are in it.
    const std::string message = common::CodePage::System().FromUnicode(text);
    turn.Received(SystemText::InSystemCodePage(message));

    const XmlDocument document = LoadRequest(message);
    const XmlElement& root = document.Root();
    const std::string type = common::TrimControl(root.Attribute("type"));
    turn.Carrying();
    request_ = RequestSummary(type, root);
    if (connection.SenderClosedEarly()) LogSenderClosedEarly(connection, type, root);

    const auto answer = [&](const char* kind) {
        return [this, &connection, kind](const DoorOutcome& outcome) {
            SendResponse(connection, ResponseOf(outcome, kind));
        };
    };
    if (type == "IssueCard") {
        turn.IssueCard(connection.PeerAddress(), ReadGuestStay(root), answer("IssueCard"));
    } else if (type == "ReadCard") {
        turn.ReadCard(answer("ReadCard"));
    } else if (type == "EraseCard") {
        turn.EraseCard(connection.PeerAddress(), answer("EraseCard"));
    } else {
        s_.log.WriteLog("Request from " + connection.PeerAddress() + " got no answer: unknown type '" + type + "'");
    }
}

GuestStay TDoorlockMessageHandler::ReadGuestStay(const XmlElement& root) {
    Position(root, 0);
    GuestStay stay;
    stay.registerId = SystemText::InSystemCodePage(Position(root, 1).value);
    stay.buildingCode = SystemText::InSystemCodePage(Position(root, 2).value);
    stay.floorCode = SystemText::InSystemCodePage(Position(root, 3).value);
    stay.roomNo = SystemText::InSystemCodePage(Position(root, 4).value);
    stay.guestName = SystemText::InSystemCodePage(Position(root, 5).value);
    stay.checkIn = ReadDateTimePair(root, 6);
    stay.checkOut = ReadDateTimePair(root, 8);
    stay.copy = ReadIsCopy(Position(root, 10).value);
    return stay;
}

void TDoorlockMessageHandler::SendResponse(IConnection& connection, const TResponse& response) {
    // A client that closed while its card was made would never read the
    // answer, and writing it fails only later, if at all.
    if (!connection.SenderClosedEarly() && connection.ClientLeft())
        s_.log.WriteLog("The client " + connection.PeerAddress() + " closed its connection while its request (" +
                        request_ + ") was carried out: the answer (" + ResponseText(response) +
                        ") may never reach it; check what was done before the request is repeated");
    try {
        connection.Write(EncodeForWire(response));
    } catch (const std::exception& e) {
        // The hotel-management system has gone; the request still ends normally,
        // but staff must know that what was done never reached it.
        std::string line = "The answer to " + connection.PeerAddress() + " (" + request_ + ") could not be sent: " +
                           e.what() + "; it said " + response.ResultCode;
        if (response.CardNo != 0) line += ", card " + std::to_string(response.CardNo);
        s_.log.WriteLog(line);
    }
}

} // namespace kestavel
