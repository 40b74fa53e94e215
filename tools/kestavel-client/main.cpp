// kestavel-client: send one door request to Kestavel and print the answer.
#include "DoorRequestText.h"
#include "FiasMode.h"

#include "common/CodePage.h"
#include "common/IniDocument.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"

#include <asio.hpp>

#include <clocale>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns the exit status instead of exiting, so a caller can write "return Usage();". The
// defaults serve usage errors, standard error and 2; --help passes standard output and 0.
int Usage(std::ostream& out = std::cerr, int status = 2) {
    out <<
        "usage: kestavel-client [--host HOST] [--port PORT] [--timeout SECONDS] COMMAND\n"
        "commands:\n"
        "  issue --room ROOM --checkin \"DATE TIME\" --checkout \"DATE TIME\"\n"
        "        [--building B] [--floor F] [--guest NAME] [--register ID] [--copy]\n"
        "                     issue a guest card (a copy of the room's card with --copy)\n"
        "  read               read the card on the encoder\n"
        "  erase              erase the card on the encoder\n"
        "  raw FILE           send the bytes of FILE (- for standard input) as the request\n"
        "  fias [--listen PORT] [--encoding NAME] RECORD...\n"
        "                     play a PMS on Kestavel's FIAS link: connect to its FIAS server\n"
        "                     (or, with --listen, wait for Kestavel in Mode=client to connect),\n"
        "                     take its handshake, answer LA, send each RECORD (\"KR|K#1|KC1|KTN|RN206|\n"
        "                     GA261215|GD261216|\") and print every record sent (>) and received (<);\n"
        "                     the link's encoding is --encoding, else [Fias] Encoding of that Option.ini\n"
        "The host defaults to 127.0.0.1. The port defaults to DoorlockPortNo (fias: [Fias] Port) of\n"
        "Option.ini in KESTAVEL_HOME, else in .run/ of this folder (./run's), else 8886.\n"
        "Dates are yyyy-MM-dd, times hh:mm[:ss]. --timeout also limits each FIAS wait.\n"
        "Exit status: 0 for result 200 (fias: every KA says ASOK), 1 for 500 (a KA does not),\n"
        "3 when there is no answer, 2 for usage errors.\n";
    return status;
}

// Splits at the first space: "2026-12-14 14:00" gives "2026-12-14" and "14:00". Without a space
// the whole text is the date and the time is empty; neither part is checked here.
void SplitDateTime(const std::string& text, std::string& date, std::string& time) {
    const auto space = text.find(' ');
    date = text.substr(0, space);
    time = space == std::string::npos ? "" : text.substr(space + 1);
}

// The text between two tags of the answer, or empty.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const auto a = text.find(open);
    if (a == std::string::npos) return "";
    // The search for the closing tag starts behind the opening one, so an earlier closing tag
    // cannot match. In "<ResultCode>200</ResultCode>" a is 0, the opening tag has 12 characters
    // and b is 15, which leaves 3 characters: "200".
    const auto b = text.find(close, a + open.size());
    return b == std::string::npos ? "" : text.substr(a + open.size(), b - a - open.size());
}

// A setting (the service's port, by default) from the Option.ini it most likely runs with.
std::string ConfiguredPort(const char* section = "SysOption", const char* key = "DoorlockPortNo",
                           const char* fallback = "8886") {
    std::vector<std::string> files;
    const std::string home = common::EnvironmentValue("KESTAVEL_HOME");
    if (!home.empty()) files.push_back(common::WithTrailingSeparator(home) + "Option.ini");
    // Relative to the current directory, and tried after KESTAVEL_HOME because the first file that
    // has the key wins.
    files.push_back(".run/Option.ini");
    for (const auto& file : files) {
        bool readable = true;
        const auto ini = common::IniDocument::LoadFile(file, &readable);
        // A file without the key does not end the search; the fallback is returned only when none
        // of the files has it.
        if (auto port = ini.Get(section, key)) return common::TrimControl(*port);
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const auto& cp = common::CodePage::System();
    std::string host = "127.0.0.1", port, command;
    bool portGiven = false;
    int timeoutSeconds = 60;
    kestavelclient::IssueCardRequest issue;
    std::string rawFile, checkIn, checkOut;
    kestavelclient::FiasOptions fias;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current one and moves i on, so the loop does not see it
        // again as an option. Whatever follows is taken, even if it starts with dashes. The result
        // is UTF-8, as the request texts and FIAS records need it.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return cp.ToUtf8(argv[++i]);
        };
        // Covers a missing value and a number std::stoi cannot read, such as "--timeout abc": both
        // end in the message, the usage text and status 2.
        try {
            if (a == "--help" || a == "-h") return Usage(std::cout, 0);
            if (a == "--host") host = value();
            else if (a == "--port") port = value(), portGiven = true;
            else if (a == "--timeout") timeoutSeconds = std::stoi(value());
            else if (a == "--room") issue.room = value();
            else if (a == "--building") issue.building = value();
            else if (a == "--floor") issue.floor = value();
            else if (a == "--guest") issue.guest = value();
            else if (a == "--register") issue.registerId = value();
            else if (a == "--checkin") checkIn = value();
            else if (a == "--checkout") checkOut = value();
            else if (a == "--copy") issue.copy = true;
            else if (a == "--listen") fias.listenPort = std::stoi(value());
            else if (a == "--encoding") fias.encoding = value();
            else if (command == "fias") fias.records.push_back(cp.ToUtf8(a));
            else if (command.empty() && (a == "issue" || a == "read" || a == "erase" || a == "raw" || a == "fias")) {
                // Only the first command word gets here; a second one is an unknown argument.
                // After fias, whatever is not one of the options above has already been taken as a
                // record. Options may stand before or after the command.
                command = a;
                if (a == "raw") rawFile = value();
            } else {
                std::cerr << "kestavel-client: unknown argument " << a << "\n";
                return Usage();
            }
        } catch (const std::exception& e) {
            std::cerr << "kestavel-client: " << e.what() << "\n";
            return Usage();
        }
    }

    // For fias the fallback is empty on purpose: with no port configured, the check below rejects
    // it with a message instead of trying the door-request port.
    if (!portGiven) port = command == "fias" ? ConfiguredPort("Fias", "Port", "") : ConfiguredPort();
    // The link's encoding as the service has it, unless one is given.
    if (command == "fias" && fias.encoding.empty()) fias.encoding = ConfiguredPort("Fias", "Encoding", "");
    // Any valid number will do: it gets a listening run past the check below even when no [Fias]
    // Port is configured.
    if (command == "fias" && fias.listenPort >= 0) port = "1"; // not used: Kestavel connects
    try {
        std::size_t used = 0;
        const long number = std::stol(port, &used);
        // std::stol stops at the first character that is no digit, so "88x" gives 88 with used 2
        // against a size of 3 and is rejected. An empty port makes std::stol itself throw; both
        // ways reach the same message.
        if (used != port.size() || number < 1 || number > 65535) throw std::out_of_range(port);
    } catch (const std::exception&) {
        std::cerr << "kestavel-client: the port must be a number from 1 to 65535, not \"" << port << "\"\n";
        return 2;
    }

    if (command == "fias") {
        fias.host = host;
        // Cannot throw: the text has passed the range check above.
        fias.port = std::stoi(port);
        fias.waitSeconds = timeoutSeconds;
        return kestavelclient::RunFias(fias);
    }

    std::string request;
    if (command == "issue") {
        // Only presence is checked. Building, floor, guest and register ID may stay empty and go
        // into the request that way.
        if (issue.room.empty() || checkIn.empty() || checkOut.empty()) {
            std::cerr << "kestavel-client: issue needs --room, --checkin and --checkout\n";
            return Usage();
        }
        SplitDateTime(checkIn, issue.checkInDate, issue.checkInTime);
        SplitDateTime(checkOut, issue.checkOutDate, issue.checkOutTime);
        request = kestavelclient::IssueCardXml(issue);
    } else if (command == "read") {
        request = kestavelclient::SimpleRequestXml("ReadCard");
    } else if (command == "erase") {
        request = kestavelclient::SimpleRequestXml("EraseCard");
    } else if (command == "raw") {
        std::ostringstream ss;
        if (rawFile == "-") ss << std::cin.rdbuf();
        else {
            std::ifstream in(rawFile, std::ios::binary);
            if (!in) {
                std::cerr << "kestavel-client: cannot read " << rawFile << "\n";
                return 2;
            }
            ss << in.rdbuf();
        }
        request = ss.str();
    } else {
        // Reached only when no command was given, since the argument loop accepts no other words.
        return Usage();
    }
    // A NUL ends the request, as it ends the answer below. It is added to raw input too, so a file
    // needs none of its own.
    request.push_back('\0');

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code ec;
    asio::ip::tcp::resolver resolver(io);
    // The calls take an error_code rather than throw, so each failure gets its own message and
    // status 3. A name may resolve to several addresses; asio::connect tries them in turn.
    auto endpoints = resolver.resolve(host, port, ec);
    if (ec) {
        std::cerr << "kestavel-client: cannot resolve " << host << ":" << port << ": " << ec.message() << "\n";
        return 3;
    }
    asio::connect(socket, endpoints, ec);
    if (ec) {
        std::cerr << "kestavel-client: cannot connect to " << host << ":" << port << ": " << ec.message()
                  << (ec == asio::error::connection_refused ? " (is kestavel running on that port?)" : "") << "\n";
        return 3;
    }
    asio::write(socket, asio::buffer(request), ec);
    if (ec) {
        std::cerr << "kestavel-client: sending failed: " << ec.message() << "\n";
        return 3;
    }
    // Wait for the answer, at most the time-out.
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    char buf[4096];
    // TCP may deliver the answer in pieces of any size, so reading goes on until a NUL has come or
    // a read fails.
    while (answer.find('\0') == std::string::npos) {
        const std::size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec) break;
        answer.append(buf, n);
    }
    const auto nul = answer.find('\0');
    // No NUL means no complete answer: even if some text came, the status is 3, not 1.
    if (nul == std::string::npos) {
        if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::timed_out)
            std::cerr << "kestavel-client: no answer within " << timeoutSeconds << " s\n";
        else if (answer.empty())
            std::cerr << "kestavel-client: the connection was closed without an answer "
                         "(request not understood, not allowed from this host, or the service is going down)\n";
        else
            std::cerr << "kestavel-client: the answer was cut off: " << answer << "\n";
        return 3;
    }
    // Drops the NUL and anything received behind it.
    answer.resize(nul);
    std::cout << cp.FromUtf8(answer) << "\n";
    // The status is 0 only for exactly "200"; an answer without a result code gives 1 as well.
    return Between(answer, "<ResultCode>", "</ResultCode>") == "200" ? 0 : 1;
}
