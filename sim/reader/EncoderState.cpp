#include "EncoderState.h"

#include "common/ModuleFolder.h"

namespace readersim {

std::string EncoderFolder() {
    const std::string dir = common::EnvironmentValue("READER_SIM_DIR");
    return dir.empty() ? dir : common::WithTrailingSeparator(dir);
}

} // namespace readersim
