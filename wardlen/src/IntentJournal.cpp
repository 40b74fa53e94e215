#include "IntentJournal.h"

#include "LibraryLog.h"
#include "common/IniDocument.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace wardlen {

namespace {

constexpr const char* kIndex = "Journal";

std::string Section(Intent::Kind kind, int cardNo) {
    return std::string(kind == Intent::Kind::Issue ? "Issue " : "Erase ") + std::to_string(cardNo);
}

// The entries' sections, in the order they were first written.
std::vector<std::string> Sections(const common::IniDocument& ini) {
    std::vector<std::string> out;
    std::string list = ini.GetString(kIndex, "Entries", "");
    std::size_t at = 0;
    while (at < list.size()) {
        const auto comma = list.find(',', at);
        const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!name.empty()) out.push_back(name);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

void SetSections(common::IniDocument& ini, const std::vector<std::string>& sections) {
    std::string list;
    for (const auto& s : sections) list += (list.empty() ? "" : ",") + s;
    ini.Set(kIndex, "Entries", list);
}

} // namespace

IntentJournal IntentJournal::Beside(const std::string& settingsFolder) {
    return IntentJournal(settingsFolder + "Wardlen.journal");
}

bool IntentJournal::Record(const Intent& intent) {
    auto ini = common::IniDocument::LoadFile(path_);
    const std::string section = Section(intent.kind, intent.cardNo);
    auto sections = Sections(ini);
    if (std::find(sections.begin(), sections.end(), section) == sections.end()) sections.push_back(section);
    SetSections(ini, sections);
    ini.RemoveSection(section); // written anew, keys that are absent now included
    ini.Set(section, "Step", intent.step);
    ini.SetInteger(section, "Port", intent.port);
    if (intent.cardIdBefore) ini.SetInteger(section, "CardIdBefore", *intent.cardIdBefore);
    ini.SetInteger(section, "CardId", intent.cardId);
    ini.Set(section, "StatusBefore", intent.statusBefore);
    if (intent.eraserBefore) ini.Set(section, "EraserBefore", *intent.eraserBefore);
    if (intent.eraseTimeBefore) ini.Set(section, "EraseTimeBefore", *intent.eraseTimeBefore);
    if (ini.SaveAtomic(path_)) return true;
    LibraryLog("The journal " + path_ + " cannot be written: card " + std::to_string(intent.cardNo) +
               " goes ahead without it, and a stop now could not be repaired at the next start");
    return false;
}

bool IntentJournal::Done(Intent::Kind kind, int cardNo) {
    auto ini = common::IniDocument::LoadFile(path_);
    const std::string section = Section(kind, cardNo);
    const auto sections = Sections(ini);
    std::vector<std::string> kept;
    std::copy_if(sections.begin(), sections.end(), std::back_inserter(kept), [&](const auto& s) { return s != section; });
    if (kept.size() == sections.size()) return true;
    SetSections(ini, kept);
    ini.RemoveSection(section);
    return ini.SaveAtomic(path_);
}

std::vector<Intent> IntentJournal::Unfinished() const {
    const auto ini = common::IniDocument::LoadFile(path_);
    std::vector<Intent> out;
    for (const auto& section : Sections(ini)) {
        Intent intent;
        intent.kind = section.rfind("Erase ", 0) == 0 ? Intent::Kind::Erase : Intent::Kind::Issue;
        intent.cardNo = std::atoi(section.substr(6).c_str());
        intent.step = ini.GetString(section, "Step", "");
        intent.port = ini.GetInteger(section, "Port", 0);
        if (auto before = ini.Get(section, "CardIdBefore")) intent.cardIdBefore = std::atoi(before->c_str());
        intent.cardId = ini.GetInteger(section, "CardId", 0);
        intent.statusBefore = ini.GetString(section, "StatusBefore", "");
        intent.eraserBefore = ini.Get(section, "EraserBefore");
        intent.eraseTimeBefore = ini.Get(section, "EraseTimeBefore");
        if (intent.cardNo > 0 && !intent.step.empty()) out.push_back(intent);
    }
    return out;
}

} // namespace wardlen
