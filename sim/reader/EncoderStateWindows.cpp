#include "EncoderState.h"

#include "common/FilePath.h"

#include <windows.h>

#include <stdexcept>

namespace readersim {

// The same file and the same rule as elsewhere: the whole read-change-write
// under an exclusive lock of the file (LockFileEx), so encoder-sim, tests and
// the driver never see half a change.
void WithEncoderState(const std::string& folder, const std::function<bool(common::IniDocument&)>& change) {
    CreateDirectoryW(common::WidePath(folder).c_str(), nullptr);
    const std::string path = folder + "encoder.ini";
    HANDLE file = CreateFileW(common::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); } // also releases the lock
    } closer{file};
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        throw std::runtime_error("cannot lock " + path);
    std::string text;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    auto ini = common::IniDocument::Parse(text);
    if (!change(ini)) return;
    const std::string out = ini.Serialize();
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file) ||
        !WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) || written != out.size())
        throw std::runtime_error("cannot write " + path);
}

// The file is rewritten in place here, so even a read takes the lock.
common::IniDocument ReadEncoderState(const std::string& folder) {
    common::IniDocument state;
    WithEncoderState(folder, [&](common::IniDocument& ini) {
        state = ini;
        return false;
    });
    return state;
}

} // namespace readersim
