/*
 * Switches terminal echo off and back on through termios; the settings to restore sit in one
 * file-wide variable, so only one NoEcho may live at a time.
 */
#include "shell/Console.h"

#include <termios.h>
#include <unistd.h>

namespace kestavel {

namespace {
termios g_saved{};
}

void UseParentConsole() {}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

NoEcho::NoEcho() {
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

NoEcho::~NoEcho() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
}

} // namespace kestavel
