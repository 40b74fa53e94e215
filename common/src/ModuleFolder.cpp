/*
 * Splits folders off paths and reads or sets environment variables, with the separator rules of
 * each platform kept in two small helpers. Both folder functions return text ending in a
 * separator, so a file name can be appended directly.
 */
#include "common/ModuleFolder.h"

#include "common/FilePath.h"

#include <cstdlib>

namespace common {

namespace {
#ifdef _WIN32
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
constexpr char kSeparator = '\\';
#else
bool IsSeparator(char c) { return c == '/'; }
constexpr char kSeparator = '/';
#endif
} // namespace

// "/a/b.ini" gives "/a/", and a bare "b.ini" gives the current folder, "./" on POSIX.
std::string FolderOfPath(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return path.substr(0, i);
    return std::string(".") + kSeparator;
}

std::string WithTrailingSeparator(std::string folder) {
    if (folder.empty()) return std::string(".") + kSeparator;
    if (!IsSeparator(folder.back())) folder += kSeparator;
    return folder;
}

// An unset variable and an empty one both give an empty string.
std::string EnvironmentValue(const char* name) {
#ifdef _WIN32
    // Folder names come as UTF-8, as every path does here.
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wideName.c_str());
    return v ? Utf8Path(v) : std::string();
#else
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
#endif
}

// An empty value removes the variable on Windows but leaves it set and empty on POSIX;
// EnvironmentValue reads both the same.
void SetEnvironmentValue(const char* name, const std::string& value) {
#ifdef _WIN32
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    _wputenv_s(wideName.c_str(), WidePath(value).c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

} // namespace common
