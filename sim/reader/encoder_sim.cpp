// encoder-sim: play the front desk's card encoder by hand.
#include "EncoderState.h"

#include "common/ModuleFolder.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage() {
    std::cerr << "usage: encoder-sim show\n"
                 "       encoder-sim blank              a blank card lies on the encoder\n"
                 "       encoder-sim remove             no card on the encoder\n"
                 "       encoder-sim put DATA [ID]      a card with this data (and identifier)\n"
                 "       encoder-sim fail FUNCTION CODE the next call of FUNCTION returns CODE\n"
                 "       encoder-sim slow FUNCTION MS   every call of FUNCTION takes MS milliseconds (0: no delay)\n"
                 "FUNCTION is ReadKey, IssueKey, EraseKey or EraseKeyNotInit.\n"
                 "The encoder's folder is READER_SIM_DIR, else 'encoder' beside this program.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    const std::string folder = readersim::EncoderFolder(common::ExecutableFolder());
    try {
        if (command == "show" && argc == 2) {
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                const bool present = ini.GetInteger("Card", "Present", 0) != 0;
                std::cout << "encoder: " << folder << "\n";
                if (!present) std::cout << "card:    none\n";
                else {
                    const std::string data = ini.GetString("Card", "Data", "");
                    std::cout << "card:    " << (data.empty() ? std::string("blank") : data) << "\n"
                              << "id:      " << ini.GetString("Card", "Id", "0") << "\n";
                }
                return false;
            });
        } else if ((command == "blank" || command == "remove") && argc == 2) {
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                ini.Set("Card", "Present", command == "blank" ? "1" : "0");
                ini.Set("Card", "Data", "");
                ini.Set("Card", "Id", "0");
                return true;
            });
        } else if (command == "put" && (argc == 3 || argc == 4)) {
            if (std::strlen(argv[2]) > readersim::kMaxCardData) {
                std::cerr << "encoder-sim: card data holds at most " << readersim::kMaxCardData << " characters\n";
                return 1;
            }
            const std::string id = argc == 4 ? argv[3] : "0";
            if (!common::ParseProfileInteger(id)) {
                std::cerr << "encoder-sim: ID must be a number\n";
                return 1;
            }
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                ini.Set("Card", "Present", "1");
                ini.Set("Card", "Data", argv[2]);
                ini.Set("Card", "Id", id);
                return true;
            });
        } else if ((command == "fail" || command == "slow") && argc == 4) {
            const std::string function = argv[2];
            if (function != "ReadKey" && function != "IssueKey" && function != "EraseKey" &&
                function != "EraseKeyNotInit") {
                std::cerr << "encoder-sim: FUNCTION is ReadKey, IssueKey, EraseKey or EraseKeyNotInit\n";
                return 1;
            }
            if (!common::ParseProfileInteger(argv[3])) {
                std::cerr << "encoder-sim: " << (command == "fail" ? "CODE" : "MS") << " must be a number\n";
                return 1;
            }
            readersim::WithEncoderState(folder, [&](common::IniDocument& ini) {
                ini.Set(command == "fail" ? "Fail" : "Slow", function, argv[3]);
                return true;
            });
        } else {
            return Usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "encoder-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
