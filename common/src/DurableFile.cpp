#include "common/DurableFile.h"

#include "common/FilePath.h"

namespace common {

std::optional<std::string> ReadFileFrom(const std::string& path, long long offset) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) return std::nullopt;
    std::string text;
    if (offset > 0 && !SeekFile(f, offset, SEEK_SET)) {
        std::fclose(f);
        return text;
    }
    // Straight into our buffer, without stdio's own: a small file costs one
    // read, and one more to see its end (a short count is the end, or an
    // error, asked below).
    std::setvbuf(f, nullptr, _IONBF, 0);
    char buffer[8192];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return text;
}

std::optional<std::string> ReadWholeFile(const std::string& path) { return ReadFileFrom(path, 0); }

long long FileSizeOf(const std::string& path) {
    const auto stamp = FileStampOf(path); // asked of the folder, the file is not opened
    return stamp && stamp->size > 0 ? stamp->size : 0;
}

} // namespace common
