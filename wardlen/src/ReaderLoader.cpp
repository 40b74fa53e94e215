#include "ReaderLoader.h"

#include "LibraryLog.h"
#include "ReaderDriver.h"
#include "ReaderModule.h"
#include "common/ModuleFolder.h"

#include <mutex>

namespace wardlen {

namespace {

using SetHotelIdFn = int32_t(READER_CALL*)(int32_t, int32_t);
using SetModeFn = int32_t(READER_CALL*)(int32_t);
using SetLockVersionFn = int32_t(READER_CALL*)(uint16_t);
using SetKeySectionFn = int32_t(READER_CALL*)(int32_t);
using SetInitKeyFn = int32_t(READER_CALL*)(int32_t, int32_t, const unsigned char*);
using ReadKeyFn = int32_t(READER_CALL*)(int32_t, char*, int32_t*, int32_t);
using IssueKeyFn = int32_t(READER_CALL*)(int32_t, const char*, const char*, const char*, const char*, uint16_t,
                                         const char*, uint16_t, int32_t, uint16_t, uint16_t, int32_t*, int32_t);
using EraseKeyFn = int32_t(READER_CALL*)(int32_t, const char*, int32_t, int32_t);

struct Driver {
    bool loaded = false;
    SetHotelIdFn setHotelId = nullptr;
    SetModeFn setMode = nullptr;
    SetLockVersionFn setLockVersion = nullptr;
    SetKeySectionFn setKeySection = nullptr;
    SetInitKeyFn setInitKey = nullptr, setSwitchInitKey = nullptr;
    ReadKeyFn readKey = nullptr;
    IssueKeyFn issueKey = nullptr;
    EraseKeyFn eraseKey = nullptr, eraseKeyNotInit = nullptr;
};

// Returns the first candidate name the module exports. A function found under none of them is
// appended to missing, so one pass over the table collects the whole list, such as "SetMode,
// ReadKey". F has to match the driver's real signature, because the cast from void* cannot check
// it.
template <typename F>
F Find(void* module, const char* name, int argumentBytes, std::string& missing) {
    for (const auto& candidate : ReaderFunctionNames(name, argumentBytes, ReaderUsesStdcall32()))
        if (void* f = FindReaderSymbol(module, candidate)) return reinterpret_cast<F>(f);
    missing += (missing.empty() ? "" : ", ") + std::string(name);
    return nullptr;
}

// Wardlen's calls are serialised by the library's own lock; this one guards
// the table for a driver called from elsewhere in the same process.
std::mutex g_loading;
Driver g_driver;

Driver& Loaded() { return g_driver; }

// The library's folder as it is when the library is loaded: a program that
// loaded it by a relative path and then changed its working folder still
// gets the encoder driver, the settings and the journals of this folder.
[[maybe_unused]] const std::string g_folderAtLoad =
    common::ModuleFolderOf(reinterpret_cast<const void*>(&ReaderDriverAvailable));

// Loads the driver, all ten functions or nothing; Wardlen.log says why not
// (the session start can only answer that it failed).
void TryLoad() {
    // The address of a function in this library identifies the folder, whichever program is the
    // host. The file name is appended as is, so the folder text has to end in a separator.
    const std::string path =
        common::ModuleFolderOf(reinterpret_cast<const void*>(&ReaderDriverAvailable)) + kReaderModuleName;
    std::string why;
    void* module = OpenReaderModule(path, why);
    if (!module) {
        LibraryLog("The encoder driver cannot be used: " + why);
        return;
    }
    Driver d;
    std::string missing;
    // The numbers are stdcall argument bytes, where each of these arguments takes 4, even a
    // uint16_t: SetLockVersion has 4 and IssueKey, with 13 arguments, 52. A changed signature
    // needs its number changed too, or a driver with decorated names no longer matches.
    d.setHotelId = Find<SetHotelIdFn>(module, "SetHotelId", 8, missing);
    d.setMode = Find<SetModeFn>(module, "SetMode", 4, missing);
    d.setLockVersion = Find<SetLockVersionFn>(module, "SetLockVersion", 4, missing);
    d.setKeySection = Find<SetKeySectionFn>(module, "SetKeySection", 4, missing);
    d.setInitKey = Find<SetInitKeyFn>(module, "SetInitKey", 12, missing);
    d.setSwitchInitKey = Find<SetInitKeyFn>(module, "SetSwitchInitKey", 12, missing);
    d.readKey = Find<ReadKeyFn>(module, "ReadKey", 16, missing);
    d.issueKey = Find<IssueKeyFn>(module, "IssueKey", 52, missing);
    d.eraseKey = Find<EraseKeyFn>(module, "EraseKey", 16, missing);
    d.eraseKeyNotInit = Find<EraseKeyFn>(module, "EraseKeyNotInit", 16, missing);
    d.loaded = d.setHotelId && d.setMode && d.setLockVersion && d.setKeySection && d.setInitKey &&
               d.setSwitchInitKey && d.readKey && d.issueKey && d.eraseKey && d.eraseKeyNotInit;
    if (!d.loaded) {
        LibraryLog("The encoder driver cannot be used: " + path + " lacks the function(s) " + missing +
                   " (not an encoder driver of this lock system, or an incomplete one)");
        // Let go, so that a corrected driver can be put in its place.
        CloseReaderModule(module);
        // The pointers in d became invalid with the close and are dropped with it. g_driver was
        // not touched, so the next ReaderDriverAvailable starts afresh.
        return;
    }
    g_driver = d;
}

// What a call answers when the driver is missing; no session starts then, so
// a card function never gets here in practice.
constexpr int32_t kNoDriver = -65280;

} // namespace

// Test and load happen under one lock, so two threads cannot both load the driver. After a success
// later calls only read the flag; after a failure each call tries again and logs again.
bool ReaderDriverAvailable() {
    const std::lock_guard<std::mutex> lock(g_loading);
    if (!g_driver.loaded) TryLoad();
    return g_driver.loaded;
}

} // namespace wardlen

using wardlen::Loaded;

extern "C" {

// Callers written against ReaderDriver.h link to this function. It goes on through the table's
// pointer, since the plain name here would mean the function itself.
int32_t READER_CALL SetHotelId(int32_t HotelId, int32_t GroupId) {
    return Loaded().loaded ? Loaded().setHotelId(HotelId, GroupId) : wardlen::kNoDriver;
}
int32_t READER_CALL SetMode(int32_t Mode) { return Loaded().loaded ? Loaded().setMode(Mode) : wardlen::kNoDriver; }
int32_t READER_CALL SetLockVersion(uint16_t LockVersion) {
    return Loaded().loaded ? Loaded().setLockVersion(LockVersion) : wardlen::kNoDriver;
}
int32_t READER_CALL SetKeySection(int32_t KeySection) {
    return Loaded().loaded ? Loaded().setKeySection(KeySection) : wardlen::kNoDriver;
}
int32_t READER_CALL SetInitKey(int32_t InitKeyMode, int32_t KeyFlag, const unsigned char* SystemKey) {
    return Loaded().loaded ? Loaded().setInitKey(InitKeyMode, KeyFlag, SystemKey) : wardlen::kNoDriver;
}
int32_t READER_CALL SetSwitchInitKey(int32_t SwitchKeyMode, int32_t KeyFlag, const unsigned char* SystemKey) {
    return Loaded().loaded ? Loaded().setSwitchInitKey(SwitchKeyMode, KeyFlag, SystemKey) : wardlen::kNoDriver;
}
int32_t READER_CALL ReadKey(int32_t Port, char* CardData, int32_t* CardId, int32_t Model) {
    return Loaded().loaded ? Loaded().readKey(Port, CardData, CardId, Model) : wardlen::kNoDriver;
}
// The argument order has to follow IssueKeyFn: two exchanged text or uint16_t arguments would
// still compile.
int32_t READER_CALL IssueKey(int32_t Port, const char* CardNo, const char* Text0000, const char* Bed, const char* Time,
                             uint16_t DoorBits, const char* LockText, uint16_t LiftBits, int32_t TimeMode,
                             uint16_t UnlockFlag, uint16_t NoFlag, int32_t* CardId, int32_t Model) {
    return Loaded().loaded ? Loaded().issueKey(Port, CardNo, Text0000, Bed, Time, DoorBits, LockText, LiftBits,
                                               TimeMode, UnlockFlag, NoFlag, CardId, Model)
                           : wardlen::kNoDriver;
}
int32_t READER_CALL EraseKey(int32_t Port, const char* CardNo, int32_t CardId, int32_t Model) {
    return Loaded().loaded ? Loaded().eraseKey(Port, CardNo, CardId, Model) : wardlen::kNoDriver;
}
// Has the same pointer type as EraseKey, so the compiler would not notice the two exchanged, here
// or in TryLoad.
int32_t READER_CALL EraseKeyNotInit(int32_t Port, const char* CardData, int32_t CardId, int32_t Model) {
    return Loaded().loaded ? Loaded().eraseKeyNotInit(Port, CardData, CardId, Model) : wardlen::kNoDriver;
}

} // extern "C"
