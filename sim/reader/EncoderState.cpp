#include "EncoderState.h"

#include "common/ModuleFolder.h"

namespace readersim {

std::string EncoderFolder(const std::string& folderOfCaller) {
    std::string dir = common::EnvironmentValue("READER_SIM_DIR");
    return common::WithTrailingSeparator(dir.empty() ? folderOfCaller + "encoder" : dir);
}

} // namespace readersim
