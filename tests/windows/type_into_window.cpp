// Types into a program's dialog as a person at the keyboard does: waits for
// a shown top-level window with the given caption, brings it to the front
// and sends the keys through the system's input queue. In KEYS a tab and a
// line feed are the Tab and Enter keys; every other character is typed as it
// stands (Chinese too).
// Usage: type-into-window.exe CAPTION KEYS
// Exit: 0 typed; 2 usage; 3 no such window within 60 seconds.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

struct Search {
    const wchar_t* caption;
    HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    wchar_t title[256];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 256) > 0 && lstrcmpW(title, search.caption) == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

void Press(std::vector<INPUT>& keys, WORD virtualKey, WORD character) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = virtualKey;
    down.ki.wScan = character;
    down.ki.dwFlags = virtualKey ? 0 : KEYEVENTF_UNICODE;
    INPUT up = down;
    up.ki.dwFlags |= KEYEVENTF_KEYUP;
    keys.push_back(down);
    keys.push_back(up);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: type-into-window.exe CAPTION KEYS\n", stderr);
        return 2;
    }
    Search search{argv[1]};
    for (int attempt = 0; attempt < 600 && !search.found; ++attempt) {
        EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    if (!search.found) return 3;
    SetForegroundWindow(search.found);
    // The dialog takes the keyboard once it is active.
    Sleep(500);
    std::vector<INPUT> keys;
    for (const wchar_t* c = argv[2]; *c; ++c) {
        if (*c == L'\t') Press(keys, VK_TAB, 0);
        else if (*c == L'\n') Press(keys, VK_RETURN, 0);
        else Press(keys, 0, *c);
    }
    for (INPUT& key : keys) {
        SendInput(1, &key, sizeof key);
        Sleep(20);
    }
    return 0;
}
