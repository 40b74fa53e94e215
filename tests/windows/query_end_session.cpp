// Asks every window of a running program whether the session may end
// (WM_QUERYENDSESSION), as Windows does first at a log-off or shut-down, and
// waits for all the answers. Windows may end the program at any moment once
// it has agreed, so whatever it must do before it goes has to be done by
// then: this reports whether FILE held TEXT at the moment of the last answer.
// Nothing is sent after the question (no WM_ENDSESSION).
// With --shown it only waits until PROGRAM shows a window: a session that
// ends earlier, while the program is still starting, ends it unasked.
// Usage: query-end-session.exe PROGRAM.exe FILE TEXT
//        query-end-session.exe --shown PROGRAM.exe
// Exit: 0 the program agreed and FILE held TEXT (or has shown a window);
// 1 it agreed and FILE did not; 2 it refused or did not answer; 3 PROGRAM
// showed no window within 60 seconds.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Search {
    std::wstring program;
    std::vector<HWND> windows;
    bool shown = false;
};

std::wstring ImageName(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) return {};
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    std::wstring name;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        name.assign(path, size);
        const auto slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) name.erase(0, slash + 1);
    }
    CloseHandle(process);
    return name;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != GetCurrentProcessId() && lstrcmpiW(ImageName(processId).c_str(), search.program.c_str()) == 0)
    {
        search.windows.push_back(window);
        if (IsWindowVisible(window)) search.shown = true;
    }
    return TRUE;
}

// The program's windows once one of them is shown.
Search WaitUntilShown(const wchar_t* program) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        Search search{program, {}};
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
        if (search.shown) return search;
        Sleep(100);
    }
    return Search{program, {}};
}

bool FileHolds(const char* file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool onlyShown = argc == 3 && lstrcmpW(argv[1], L"--shown") == 0;
    if (argc != 4 && !onlyShown) {
        std::fputs("usage: query-end-session.exe PROGRAM.exe FILE TEXT\n"
                   "       query-end-session.exe --shown PROGRAM.exe\n",
                   stderr);
        return 2;
    }
    const wchar_t* program = onlyShown ? argv[2] : argv[1];
    const Search search = WaitUntilShown(program);
    if (search.windows.empty()) {
        std::fprintf(stderr, "%ls shows no window\n", program);
        return 3;
    }
    if (onlyShown) return 0;
    for (HWND window : search.windows) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer)) {
            // A window gone meanwhile has no say; one that is still there did not answer.
            if (!IsWindow(window)) continue;
            std::fprintf(stderr, "window %p did not answer\n", static_cast<void*>(window));
            return 2;
        }
        if (!answer && IsWindow(window)) {
            std::fprintf(stderr, "window %p refused the end of the session\n", static_cast<void*>(window));
            return 2;
        }
    }
    char file[MAX_PATH * 3], text[1024];
    WideCharToMultiByte(CP_ACP, 0, argv[2], -1, file, sizeof file, nullptr, nullptr);
    WideCharToMultiByte(CP_ACP, 0, argv[3], -1, text, sizeof text, nullptr, nullptr);
    if (FileHolds(file, text)) {
        std::puts("agreed, done");
        return 0;
    }
    std::puts("agreed, not done");
    return 1;
}
