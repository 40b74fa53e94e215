#include "shell/Console.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace kestavel {

namespace {
// A file or pipe the caller redirected to; a console handle is not: a
// windowed program reaches a console only once attached to it (as the child
// of Kestavel.com at a prompt, it inherits the prompt's console handles).
bool Usable(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN && !GetConsoleMode(h, &mode);
}
} // namespace

void UseParentConsole() {
    const bool out = Usable(STD_OUTPUT_HANDLE), err = Usable(STD_ERROR_HANDLE), in = Usable(STD_INPUT_HANDLE);
    if ((out && err && in) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The streams and the handles the console calls (NoEcho) use: the console's.
    auto reopen = [](FILE* stream, const char* device, const char* mode, DWORD which) {
        if (std::freopen(device, mode, stream))
            SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
    };
    if (!out) reopen(stdout, "CONOUT$", "w", STD_OUTPUT_HANDLE);
    if (!err) reopen(stderr, "CONOUT$", "w", STD_ERROR_HANDLE);
    if (!in) reopen(stdin, "CONIN$", "r", STD_INPUT_HANDLE);
}

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

NoEcho::NoEcho() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) return;
    saved_ = mode;
    active_ = SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

NoEcho::~NoEcho() {
    if (active_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_));
}

} // namespace kestavel
