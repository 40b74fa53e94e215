#include "shell/SysOptionUnit.h"

#include "common/IniDocument.h"
#include "shell/PasswordHash.h"
#include "shell/SettingsFile.h"

#include <algorithm>

namespace kestavel {

namespace {
constexpr const char* kSys = "SysOption";
constexpr const char* kDoor = "DoorlockOption";
} // namespace

void TSysOption::Load() {
    const auto ini = common::IniDocument::LoadFile(FileName);
    auto password = ini.Get(kSys, "Password");
    hasPassword_ = password.has_value();
    Password = password.value_or("");
    DoorlockPortNo = ini.GetInteger(kSys, "DoorlockPortNo", 8886);
    PolicePortNo = ini.GetInteger(kSys, "PolicePortNo", 8885);
    MemberPortNo = ini.GetInteger(kSys, "MemberPortNo", 8883);
    ScanPortNo = ini.GetInteger(kSys, "ScanPortNo", 8881);
    DelayMinutes = ini.GetInteger(kDoor, "DelayMinutes", 0);
    DelayMinutes2 = ini.GetInteger(kDoor, "DelayMinutes2", 0);
    UseNativeDoorlockDb = ini.GetBool(kDoor, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.GetBool(kDoor, "SaveDoorlockRecord", false);
    AllowedClients = ini.GetString(kSys, "AllowedClients", "127.0.0.1");
    IdleTimeoutSeconds = std::max(0, ini.GetInteger(kSys, "IdleTimeoutSeconds", 60));
    KeepLogDays = std::max(0, ini.GetInteger(kSys, "KeepLogDays", kDefaultKeepLogDays));
    MaxConnections = ini.GetInteger(kSys, "MaxConnections", kDefaultMaxConnections);
    if (MaxConnections < 1 || MaxConnections > kMostConnections) MaxConnections = kDefaultMaxConnections;
}

bool TSysOption::ReloadPassword() {
    bool readable = true;
    const auto ini = common::IniDocument::LoadFile(FileName, &readable);
    if (!readable) return true;
    auto password = ini.Get(kSys, "Password");
    // Once a stored form is in force, text in the clear is never compared.
    if (password && !IsStoredPasswordForm(*password) && hasPassword_ && IsStoredPasswordForm(Password)) return false;
    hasPassword_ = password.has_value();
    Password = password.value_or("");
    return true;
}

bool TSysOption::PasswordIsPlain() const { return hasPassword_ && !IsStoredPasswordForm(Password); }

bool TSysOption::StorePlainPassword() {
    if (!PasswordIsPlain()) return true;
    const std::string stored = MakeStoredPassword(Password);
    try {
        SaveSettingsFile(FileName, [&stored](common::IniDocument& ini) { ini.Set(kSys, "Password", stored); });
    } catch (const std::exception&) {
        return false;
    }
    Password = stored;
    return true;
}

void TSysOption::Save() {
    // A plain password from an older file is written in stored form.
    if (hasPassword_ && !IsStoredPasswordForm(Password)) Password = MakeStoredPassword(Password);
    // AllowedClients, IdleTimeoutSeconds and MaxConnections are not set here, so the file keeps
    // its own values for them.
    SaveSettingsFile(FileName, [this](common::IniDocument& ini) {
        // Without a password the key stays unwritten, since its mere presence sets hasPassword_ at
        // the next load.
        if (hasPassword_) ini.Set(kSys, "Password", Password);
        ini.SetInteger(kSys, "DoorlockPortNo", DoorlockPortNo);
        ini.SetInteger(kSys, "PolicePortNo", PolicePortNo);
        ini.SetInteger(kSys, "MemberPortNo", MemberPortNo);
        ini.SetInteger(kSys, "ScanPortNo", ScanPortNo);
        ini.SetInteger(kDoor, "DelayMinutes", DelayMinutes);
        ini.SetInteger(kDoor, "DelayMinutes2", DelayMinutes2);
        ini.SetBool(kDoor, "UseNativeDoorlockDb", UseNativeDoorlockDb);
        ini.SetBool(kDoor, "SaveDoorlockRecord", SaveDoorlockRecord);
    });
}

void TSysOption::SetPassword(std::string_view text) {
    Password = MakeStoredPassword(text);
    hasPassword_ = true;
}

// A plain password from an older file is compared directly until Save or SetPassword replaces it
// with the stored form.
bool TSysOption::PasswordMatches(std::string_view text) const {
    if (!hasPassword_) return false;
    if (IsStoredPasswordForm(Password)) return StoredPasswordMatches(Password, text);
    return Password == text;
}

} // namespace kestavel
