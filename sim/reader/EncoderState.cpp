/*
 * Turns environment settings, port numbers and typed port names into the folder and section that
 * hold a simulated card, and draws the identifiers of new chips.
 */
#include "EncoderState.h"

#include <random>

#include "common/ModuleFolder.h"

namespace readersim {

std::string EncoderFolder() {
    const std::string dir = common::EnvironmentValue("READER_SIM_DIR");
    return dir.empty() ? dir : common::WithTrailingSeparator(dir);
}

std::string CardSectionOf(int port) { return port < 0 ? std::string("Card") : "Card" + std::to_string(port); }

std::string CardSection(const common::IniDocument& ini, int port) {
    const std::string own = CardSectionOf(port);
    return ini.HasSection(own) ? own : std::string("Card");
}

int ParsePortName(const std::string& name) {
    if (name == "USB" || name == "0") return 0;
    std::string digits = name.rfind("COM", 0) == 0 ? name.substr(3) : name;
    // Exactly one digit from 1 to 8 passes, so "COM10" and "COM0" both give -1.
    if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '8') return digits[0] - '0';
    return -1;
}

std::int32_t NewChipId() {
    static std::mt19937 rng{std::random_device{}()};
    // The range starts at 1 because IssueKey takes 0 as a card without an identifier.
    return std::uniform_int_distribution<std::int32_t>(1, 0x7FFFFFFF)(rng);
}

} // namespace readersim
