#include "EncoderState.h"

#include <random>

#include "common/ModuleFolder.h"

namespace readersim {

std::string EncoderFolder() {
    const std::string dir = common::EnvironmentValue("READER_SIM_DIR");
    return dir.empty() ? dir : common::WithTrailingSeparator(dir);
}

std::int32_t NewChipId() {
    static std::mt19937 rng{std::random_device{}()};
    return std::uniform_int_distribution<std::int32_t>(1, 0x7FFFFFFF)(rng);
}

} // namespace readersim
