// encoder-sim: play the front desk's card encoder by hand.
#include "EncoderState.h"

#include "common/ModuleFolder.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The defaults serve a wrong command line: text to std::cerr and status 2. A request for help
// passes std::cout and 0 instead.
int Usage(std::ostream& out = std::cerr, int status = 2) {
    out << "usage: encoder-sim [--dir FOLDER] [--port PORT] COMMAND\n"
           "  show                 what lies on the encoder\n"
           "  blank [ID]           a blank card lies on the encoder: a new chip, or the one with\n"
           "                       this identifier (as when the same card is laid on again)\n"
           "  remove               no card on the encoder\n"
           "  put DATA [ID]        a card with this data (and identifier)\n"
           "  fail FUNCTION CODE   the next call of FUNCTION returns CODE\n"
           "  slow FUNCTION MS     every call of FUNCTION takes MS milliseconds (0: no delay)\n"
           "FUNCTION is ReadKey, IssueKey, EraseKey or EraseKeyNotInit.\n"
           "The encoder's folder is FOLDER, else READER_SIM_DIR; one of them is needed.\n"
           "PORT (USB, COM1..COM8) names one encoder of several: show, blank, remove and\n"
           "put then act on the card of that port alone. Without it they act on the card\n"
           "of every port that has none of its own (one encoder).\n";
    return status;
}

// The driver looks up faults and delays by these names, so a name outside the four would be stored
// and never used.
bool IsCardFunction(const std::string& function) {
    return function == "ReadKey" || function == "IssueKey" || function == "EraseKey" || function == "EraseKeyNotInit";
}

} // namespace

// Each run carries out one command as one locked pass over encoder.ini, the file the driver opens
// at its next card function. The exit status is 2 for a malformed command line or no folder, 1 for
// a bad value or a file that cannot be used.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string folder;
    // -1 stands for no --port and selects the shared section "Card". USB is port 0, so 0 cannot
    // mean "not given".
    int port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(std::cout, 0);
        if (a == "--dir") {
            if (i + 1 >= argc) return Usage();
            folder = common::WithTrailingSeparator(argv[++i]);
        } else if (a == "--port") {
            if (i + 1 >= argc) return Usage();
            port = readersim::ParsePortName(argv[++i]);
            if (port < 0) {
                std::cerr << "encoder-sim: PORT is USB or COM1 to COM8\n";
                return 2;
            }
        } else {
            // Options may stand before, between or after the command's words. An unknown option
            // lands here too and counts as a word of the command.
            args.push_back(a);
        }
    }
    if (args.empty()) return Usage();
    if (folder.empty()) folder = readersim::EncoderFolder();
    // An empty folder would make the path plain "encoder.ini" in the current directory, so the run
    // stops here.
    if (folder.empty()) {
        std::cerr << "encoder-sim: name the encoder's folder with --dir FOLDER or READER_SIM_DIR\n";
        return 2;
    }
    const std::string& command = args[0];
    // Blank, remove and put write to exactly this section. With --port 3 that is "Card3", which
    // CardSection then prefers to "Card". After a remove the section remains with Present 0, so
    // port 3 reads as empty and does not fall back to the shared card.
    const std::string card = readersim::CardSectionOf(port);
    const std::size_t count = args.size();
    try {
        if (command == "show" && count == 1) {
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                // A given port is resolved as the driver does it, so a port without its own
                // section shows the shared card.
                const std::string shown = port < 0 ? card : readersim::CardSection(ini, port);
                const bool present = ini.GetInteger(shown, "Present", 0) != 0;
                std::cout << "encoder: " << folder << (port < 0 ? "" : ", port " + std::to_string(port)) << "\n";
                if (!present) std::cout << "card:    none\n";
                else {
                    const std::string data = ini.GetString(shown, "Data", "");
                    std::cout << "card:    " << (data.empty() ? std::string("blank") : data) << "\n"
                              << "id:      " << ini.GetString(shown, "Id", "0") << "\n";
                }
                // False leaves the file's content as it was. The lock is still taken, so show
                // waits while a driver call sleeps for its "Slow" time.
                return false;
            });
            return 0;
        }
        std::string done;
        if ((command == "blank" && count <= 2) || (command == "remove" && count == 1)) {
            std::string id = "0";
            if (command == "blank") {
                id = count == 2 ? args[1] : std::to_string(readersim::NewChipId());
                // Checked before the state is opened, so a bad identifier changes nothing.
                if (!common::ParseProfileInteger(id)) {
                    std::cerr << "encoder-sim: ID must be a number\n";
                    return 1;
                }
            }
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                ini.Set(card, "Present", command == "blank" ? "1" : "0");
                // Empty data is what marks a card as blank, the same state the driver leaves after
                // an erase.
                ini.Set(card, "Data", "");
                ini.Set(card, "Id", id);
                return true;
            });
            done = command == "blank" ? "a blank card with identifier " + id + " lies on the encoder"
                                      : "the encoder holds no card";
        } else if (command == "put" && (count == 2 || count == 3)) {
            // ReadKey returns no more than this many characters, so 128 are accepted and 129
            // refused rather than cut short later.
            if (args[1].size() > readersim::kMaxCardData) {
                std::cerr << "encoder-sim: card data holds at most " << readersim::kMaxCardData << " characters\n";
                return 1;
            }
            // With identifier 0 the card counts as having none, and the first IssueKey on it draws
            // one.
            const std::string id = count == 3 ? args[2] : "0";
            if (!common::ParseProfileInteger(id)) {
                std::cerr << "encoder-sim: ID must be a number\n";
                return 1;
            }
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                ini.Set(card, "Present", "1");
                ini.Set(card, "Data", args[1]);
                ini.Set(card, "Id", id);
                return true;
            });
            done = "a card with data " + args[1] + " and identifier " + id + " lies on the encoder";
        } else if ((command == "fail" || command == "slow") && count == 3) {
            const std::string& function = args[1];
            if (!IsCardFunction(function)) {
                std::cerr << "encoder-sim: FUNCTION is ReadKey, IssueKey, EraseKey or EraseKeyNotInit\n";
                return 1;
            }
            if (!common::ParseProfileInteger(args[2])) {
                std::cerr << "encoder-sim: " << (command == "fail" ? "CODE" : "MS") << " must be a number\n";
                return 1;
            }
            // Both settings are keyed by function alone, so --port does not narrow them. The
            // driver removes a "Fail" entry when it uses it, before it looks for a card: after
            // "fail ReadKey -5" one ReadKey returns -5 even with an empty encoder. A "Slow" entry
            // stays until it is overwritten, and 0 ends the delay.
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                ini.Set(command == "fail" ? "Fail" : "Slow", function, args[2]);
                return true;
            });
            done = command == "fail" ? "the next call of " + function + " returns " + args[2]
                                     : "every call of " + function + " takes " + args[2] + " ms";
        } else {
            return Usage();
        }
        // Reached only after the change has been written, since a failed write throws past this
        // line.
        std::cout << "encoder: " << folder << (port < 0 ? "" : ", port " + std::to_string(port)) << "\n" << done << "\n";
    } catch (const std::exception& e) {
        std::cerr << "encoder-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
