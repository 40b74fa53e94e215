// Kestavel.com: Kestavel.exe's face at a command prompt. A prompt waits for
// a console program but not for a windowed one, so "Kestavel --set-password"
// would leave Kestavel.exe and the prompt reading the keyboard at once. The
// prompt finds Kestavel.com first (.COM comes before .EXE): it runs
// Kestavel.exe beside it with the same arguments on this console, waits for
// it and ends with its exit status.
#include <windows.h>

#include <string>

int wmain() {
    // Nothing is loaded from the working folder or PATH by a bare name.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (n == 0) return 1;
        if (n < program.size()) {
            program.resize(n);
            break;
        }
        program.resize(program.size() * 2);
    }
    const auto dot = program.find_last_of(L'.');
    program = program.substr(0, dot) + L".exe";

    // The arguments as typed: the command line after this program's name.
    const std::wstring line = GetCommandLineW();
    std::size_t at = 0;
    if (!line.empty() && line[0] == L'"') at = line.find(L'"', 1);
    else at = line.find_first_of(L" \t");
    const std::wstring arguments = at == std::wstring::npos ? L"" : line.substr(at + 1);
    std::wstring command = L"\"" + program + L"\" " + arguments;

    // Ctrl+C belongs to Kestavel.exe, which shares this console: waiting on.
    SetConsoleCtrlHandler(nullptr, TRUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const std::string text = "Kestavel.com: Kestavel.exe cannot be started (Windows error " +
                                 std::to_string(GetLastError()) + ")\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
