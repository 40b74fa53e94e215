// wardlen-pms: drives Wardlen.dll as a hotel-management program does. The
// DLL is loaded from this program's folder with LoadLibrary and every export
// is found with GetProcAddress by its plain name. Each argument is one step;
// each step prints one line "STEP -> RESULT [name=value ...]".
//   ini:TEXT          write Wardlen.ini beside the DLL ("|" starts a new line)
//   start:TYPE        StartSession_v2(TYPE, 9, NULL, "Desk")
//   end               EndSession()
//   new:LOCK:HOLDER   NewKey(1, LOCK, "0000", period, HOLDER, "ID-1", 2, 1, &card)
//   dup:LOCK:HOLDER   DupKey, the same arguments
//   read              ReadKeyCard(1, ...): card, status, locks, doors, period, holder (hex)
//   erase             EraseKeyCard(1, 0)
//   checkout:LOCK     CheckOut(LOCK, 0)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using StartSessionV2Fn = int32_t(__stdcall*)(int32_t, int32_t, const char*, const char*);
using EndSessionFn = int32_t(__stdcall*)();
using IssueFn = int32_t(__stdcall*)(int32_t, const char*, const char*, const char*, const char*, const char*, int32_t,
                                    int32_t, int32_t*);
using ReadFn = int32_t(__stdcall*)(int32_t, char*, char*, char*, char*, char*, int32_t*, int32_t*, int32_t*);
using EraseFn = int32_t(__stdcall*)(int32_t, int32_t);
using CheckOutFn = int32_t(__stdcall*)(const char*, int32_t);

constexpr const char* kPeriod = "202612141400204012161200";

// Wide, as a PMS in a folder named outside the ANSI code page must hold it.
std::wstring Folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::string Hex(const char* text) {
    std::string out;
    char two[3];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        std::snprintf(two, sizeof two, "%02X", *p);
        out += two;
    }
    return out;
}

// "a:b:c" split at the first two colons.
std::string Part(const std::string& step, int index) {
    std::size_t from = 0;
    for (int i = 0; i < index; ++i) {
        from = step.find(':', from);
        if (from == std::string::npos) return "";
        ++from;
    }
    const std::size_t to = index == 2 ? std::string::npos : step.find(':', from);
    return step.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

template <typename F>
F Export(HMODULE dll, const char* name) {
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (!f) {
        std::printf("missing export %s\n", name);
        std::exit(3);
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const std::wstring folder = Folder();
    HMODULE dll = LoadLibraryW((folder + L"Wardlen.dll").c_str());
    if (!dll) {
        std::printf("LoadLibrary Wardlen.dll failed: %lu\n", GetLastError());
        return 2;
    }
    const auto startSession = Export<StartSessionV2Fn>(dll, "StartSession_v2");
    const auto endSession = Export<EndSessionFn>(dll, "EndSession");
    const auto newKey = Export<IssueFn>(dll, "NewKey");
    const auto dupKey = Export<IssueFn>(dll, "DupKey");
    const auto readKeyCard = Export<ReadFn>(dll, "ReadKeyCard");
    const auto eraseKeyCard = Export<EraseFn>(dll, "EraseKeyCard");
    const auto checkOut = Export<CheckOutFn>(dll, "CheckOut");
    std::printf("acp -> %u\n", GetACP());

    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string verb = Part(step, 0);
        if (verb == "ini") {
            std::string text = step.substr(4);
            for (char& c : text)
                if (c == '|') c = '\n';
            std::FILE* f = _wfopen((folder + L"Wardlen.ini").c_str(), L"wb");
            const bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
            if (f) std::fclose(f);
            std::printf("ini -> %d\n", ok ? 0 : -1);
        } else if (verb == "start") {
            std::printf("%s -> %d\n", step.c_str(), startSession(std::stoi(Part(step, 1)), 9, nullptr, "Desk"));
        } else if (verb == "end") {
            std::printf("end -> %d\n", endSession());
        } else if (verb == "new" || verb == "dup") {
            int32_t card = 0;
            const std::string lock = Part(step, 1), holder = Part(step, 2);
            const int32_t r = (verb == "new" ? newKey : dupKey)(1, lock.c_str(), "0000", kPeriod, holder.c_str(),
                                                                 "ID-1", 2, 1, &card);
            std::printf("%s %s -> %d card=%d\n", verb.c_str(), lock.c_str(), r, card);
        } else if (verb == "read") {
            char locks[128] = "", doors[128] = "", period[128] = "", holder[128] = "", id[128] = "";
            int32_t card = 0, status = 0, breakfast = 0;
            const int32_t r = readKeyCard(1, locks, doors, period, holder, id, &card, &status, &breakfast);
            std::printf("read -> %d card=%d status=%d locks=%s doors=%s period=%s holder=%s breakfast=%d\n", r, card,
                        status, locks, doors, period, Hex(holder).c_str(), breakfast);
        } else if (verb == "erase") {
            std::printf("erase -> %d\n", eraseKeyCard(1, 0));
        } else if (verb == "checkout") {
            std::printf("%s -> %d\n", step.c_str(), checkOut(Part(step, 1).c_str(), 0));
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
    }
    FreeLibrary(dll);
    return 0;
}
