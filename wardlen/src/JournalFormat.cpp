/*
 * Turns a session's intents into sealed INI text and back, and tells from a file name whether it
 * is a journal and for which database. SerializeJournal writes an index section whose Entries list
 * names one section per intent, then seals the text with a checksum. ParseJournal goes the other
 * way: it finds the last sealed version among those appended to the file, checks the index, then
 * follows the list section by section. Writer and reader share the section names, the step table
 * and the seal text, so a change to one side must be made on the other.
 */
#include "JournalFormat.h"

#include <utility>

#include "common/IniDocument.h"
#include "common/TextUtil.h"

#include <cstdlib>

namespace wardlen {

namespace {

constexpr const char* kIndex = "Journal";
// The seal is searched for and cut off as plain bytes before the INI parser runs, so it never
// shows up as a section of the journal.
constexpr std::string_view kSeal = "[Seal]\r\nSum=";

// FNV-1a, 64 bits: enough to tell a damaged file from a whole one.
std::string Sum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return common::HexPadded(hash, 16);
}

// Both prefixes are six characters long, and ParseJournal takes the number from the seventh on:
// "Issue 1204" gives 1204. Kind and number make up the whole name, so a journal can hold one entry
// per kind and card; IntentJournal::Record keeps to that by replacing.
std::string Section(const Intent& intent) {
    return std::string(intent.kind == Intent::Kind::Issue ? "Issue " : "Erase ") + std::to_string(intent.cardNo);
}

// Empty names are dropped, so "" gives no names and "7,,9," gives 7 and 9. After a trailing comma
// `at` equals the size, where substr still returns an empty string.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto comma = list.find(',', at);
        const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!name.empty()) out.push_back(name);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// Signs and blanks are refused as well as letters: "-5" and " 7" both fail.
bool Whole(const std::string& digits) {
    if (digits.empty() || digits.size() > 10) return false;
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

// A missing key gives nullopt, not 0, so that ParseJournal can refuse an entry without a port and
// keep an absent CardIdBefore absent.
std::optional<std::int32_t> Integer(const common::IniDocument& ini, const std::string& section, const char* key) {
    const auto text = ini.Get(section, key);
    if (!text) return std::nullopt;
    return common::ParseProfileInteger(*text);
}

} // namespace

namespace {

// Read in both directions. A step without a row here would be written as "unknown" and come back
// as Step::Unknown, so each new step needs its row.
constexpr std::pair<Step, const char*> kStepNames[] = {
    {Step::Recorded, "recorded"}, {Step::Writing, "writing"},   {Step::Written, "written"},
    {Step::Superseding, "superseding"}, {Step::Cleanup, "cleanup"}, {Step::Marked, "marked"},
    {Step::Unasked, "unasked"},
};

Step StepNamed(const std::string& name) {
    for (const auto& [step, text] : kStepNames)
        if (name == text) return step;
    return Step::Unknown;
}

} // namespace

const char* StepName(Step step) {
    for (const auto& [known, text] : kStepNames)
        if (known == step) return text;
    return "unknown";
}

// Something must stand between prefix and suffix, so "Wardlen-.journal" is no journal. A lock file
// ends in ".lock" and fails the suffix test.
bool IsJournalFileName(const std::string& name) {
    const std::string prefix = kJournalPrefix, suffix = kJournalSuffix;
    if (name == kLegacyJournal) return true;
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Eight hex digits, the length NamedForAnotherDatabase expects. The hash runs over the bytes as
// given, so a different spelling or case of the identity gives a different tag.
std::string DatabaseTag(const std::string& database) {
    std::uint32_t hash = 2166136261u; // FNV-1a: the same tag on every platform and in every version
    for (unsigned char c : database) hash = (hash ^ c) * 16777619u;
    return common::HexPadded(hash, 8);
}

bool NamedForAnotherDatabase(const std::string& name, const std::string& ourTag) {
    const auto at = name.rfind('@');
    const auto end = name.find(kJournalSuffix, at == std::string::npos ? 0 : at);
    if (at == std::string::npos || end == std::string::npos || end - at - 1 != 8) return false;
    return name.compare(at + 1, 8, ourTag) != 0;
}

std::string SerializeJournal(const JournalContent& content) {
    common::IniDocument ini;
    ini.Set(kIndex, "Format", "2");
    ini.Set(kIndex, "Owner", content.owner);
    ini.Set(kIndex, "Database", content.database);
    if (!content.workstation.empty()) ini.Set(kIndex, "Workstation", content.workstation);
    if (content.process > 0) ini.Set(kIndex, "Process", std::to_string(content.process));
    std::string list;
    for (const auto& e : content.entries) list += (list.empty() ? "" : ",") + Section(e);
    ini.Set(kIndex, "Entries", list);
    for (const auto& e : content.entries) {
        const std::string section = Section(e);
        // A step name this version does not know goes back as it was read, so rewriting a journal
        // does not lose it. An Unknown step needs its stepName: ParseJournal refuses the whole
        // journal over an empty one.
        ini.Set(section, "Step", e.step == Step::Unknown ? e.stepName : StepName(e.step));
        ini.SetInteger(section, "Port", e.port);
        if (e.cardIdBefore) ini.SetInteger(section, "CardIdBefore", *e.cardIdBefore);
        ini.SetInteger(section, "CardId", e.cardId);
        if (e.kind == Intent::Kind::Issue) {
            ini.Set(section, "Period", e.period);
            ini.SetInteger(section, "NewStay", e.newStay ? 1 : 0);
            ini.SetInteger(section, "BedNo", e.bedNo);
            // The key is set even for an empty list: present but empty means there was nothing to
            // supersede, while absent means it was not recorded.
            if (e.supersedes) {
                std::string list;
                for (const int n : *e.supersedes) list += (list.empty() ? "" : ",") + std::to_string(n);
                ini.Set(section, "Supersedes", list);
            }
        } else {
            ini.Set(section, "StatusBefore", e.statusBefore);
            if (e.eraserBefore) ini.Set(section, "EraserBefore", *e.eraserBefore);
            if (e.eraseTimeBefore) ini.Set(section, "EraseTimeBefore", *e.eraseTimeBefore);
        }
    }
    std::string text = ini.Serialize();
    // The line break is added before the sum is taken, so it is part of the sealed bytes and the
    // seal starts on a line of its own.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    return text + std::string(kSeal) + Sum(text) + "\r\n";
}

namespace {
// A journal file holds its versions one after another, each sealed; the
// last one counts. Only the last may be unsealed (torn by a crash while it
// was appended, so never flushed and never acted on) and is then passed
// over; a version whose seal line is whole but does not match, or an
// unmatched one with a version after it, is damage: nothing is taken.
std::optional<std::string_view> LastWholeVersion(std::string_view bytes) {
    std::optional<std::string_view> last;
    std::size_t from = 0;
    while (from < bytes.size()) {
        const auto seal = bytes.find(kSeal, from);
        // The line break after the sum is written last, so a seal without one counts as torn.
        const auto end = seal == std::string_view::npos ? seal : bytes.find('\n', seal + kSeal.size());
        if (end == std::string_view::npos) {
            // A torn last version: the one before it counts.
            return last;
        }
        // For a body of 100 bytes the seal starts at 100, its sum at 112 and its '\n' is at 129;
        // the next version starts at 130. If a torn version has another behind it, the search
        // finds the later seal, the body spans both and the sum fails.
        const std::string_view body = bytes.substr(from, seal - from);
        std::string_view sum = bytes.substr(seal + kSeal.size(), end - seal - kSeal.size());
        while (!sum.empty() && sum.back() == '\r') sum.remove_suffix(1);
        if (sum != Sum(body)) return std::nullopt;
        last = body;
        from = end + 1;
    }
    return last;
}
} // namespace

std::optional<JournalContent> ParseJournal(std::string_view bytes, bool legacy) {
    std::string_view body = bytes;
    if (!legacy) {
        const auto last = LastWholeVersion(bytes);
        if (!last) return std::nullopt;
        body = *last;
    } else if (bytes.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto ini = common::IniDocument::Parse(body);
    if (!legacy && ini.GetString(kIndex, "Format", "") != "2") return std::nullopt;
    // With no seal or format number to go by, the Entries key is what marks the text as an earlier
    // journal.
    if (legacy && !ini.Get(kIndex, "Entries")) return std::nullopt;
    JournalContent content;
    content.owner = ini.GetString(kIndex, "Owner", "");
    content.database = ini.GetString(kIndex, "Database", "");
    content.workstation = ini.GetString(kIndex, "Workstation", "");
    content.process = ini.GetInteger(kIndex, "Process", 0);
    // One unreadable entry refuses the whole journal, so a caller never acts on part of it.
    for (const auto& section : Split(ini.GetString(kIndex, "Entries", ""))) {
        Intent e;
        const bool issue = section.rfind("Issue ", 0) == 0;
        if (!issue && section.rfind("Erase ", 0) != 0) return std::nullopt;
        if (!Whole(section.substr(6))) return std::nullopt;
        e.kind = issue ? Intent::Kind::Issue : Intent::Kind::Erase;
        e.cardNo = std::atoi(section.substr(6).c_str());
        e.stepName = ini.GetString(section, "Step", "");
        // An unknown name is no error here: the entry is kept with Step::Unknown and its stepName,
        // for the caller to decide.
        e.step = StepNamed(e.stepName);
        const auto port = Integer(ini, section, "Port");
        if (e.cardNo < 1 || e.stepName.empty() || !port) return std::nullopt;
        e.port = *port;
        e.cardIdBefore = Integer(ini, section, "CardIdBefore");
        e.cardId = Integer(ini, section, "CardId").value_or(0);
        // The fields of both kinds are read whatever the entry's kind; those the writer left out
        // for this kind take their defaults.
        e.period = ini.GetString(section, "Period", "");
        e.newStay = ini.GetInteger(section, "NewStay", 0) != 0;
        e.bedNo = ini.GetInteger(section, "BedNo", 0);
        if (const auto listed = ini.Get(section, "Supersedes")) {
            e.supersedes.emplace();
            for (const auto& number : Split(*listed)) {
                if (!Whole(number)) return std::nullopt;
                e.supersedes->push_back(std::atoi(number.c_str()));
            }
        }
        e.statusBefore = ini.GetString(section, "StatusBefore", "");
        e.eraserBefore = ini.Get(section, "EraserBefore");
        e.eraseTimeBefore = ini.Get(section, "EraseTimeBefore");
        content.entries.push_back(e);
    }
    return content;
}

} // namespace wardlen
