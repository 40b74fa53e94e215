#include "shell/Console.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace kestavel {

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
