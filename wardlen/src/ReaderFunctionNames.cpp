/*
 * Builds the export names to look up, plain name first: ReadKey with 16 bytes on 32-bit stdcall
 * gives ReadKey, ReadKey@16 and _ReadKey@16.
 */
#include "ReaderLoader.h"

namespace wardlen {

std::vector<std::string> ReaderFunctionNames(const char* name, int argumentBytes, bool stdcall32) {
    std::vector<std::string> names{name};
    if (stdcall32) {
        const std::string suffix = "@" + std::to_string(argumentBytes);
        names.push_back(std::string(name) + suffix);
        names.push_back("_" + std::string(name) + suffix);
    }
    return names;
}

} // namespace wardlen
