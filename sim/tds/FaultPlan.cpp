/*
 * Turns a text plan into faults and hands them out to matching statements. Take holds the mutex
 * while ReloadIfChanged reads the file and rebuilds the entries if the content differs from last
 * time, so ReloadIfChanged relies on its caller for that lock. Entries keep the file's order, and
 * the first one with uses left whose text occurs in the statement wins.
 */
#include "FaultPlan.h"

#include "common/TextUtil.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tdssim {

namespace {

std::optional<Fault> ParseFault(const std::string& kind, std::istringstream& words) {
    Fault fault;
    if (kind == "drop") fault.kind = Fault::Kind::Drop;
    else if (kind == "drop-after") fault.kind = Fault::Kind::DropAfter;
    else if (kind == "error") fault.kind = Fault::Kind::Error;
    else if (kind == "stall") fault.kind = Fault::Kind::Stall;
    else return std::nullopt;
    const bool dropping = fault.kind == Fault::Kind::Drop || fault.kind == Fault::Kind::DropAfter;
    // A drop carries no argument, while error and stall need a number, without which the line is
    // ignored.
    if (!dropping && !(words >> fault.argument)) return std::nullopt;
    return fault;
}

} // namespace

void FaultPlan::ReloadIfChanged() {
    std::ifstream in(file_, std::ios::binary);
    // A file that cannot be opened reads as empty text, which clears a plan loaded before.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content == lastContent_) return;
    lastContent_ = content;
    std::vector<Entry> fresh;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto hash = line.find('#');
        // Without a '#', find gives npos and substr keeps the whole line.
        const std::string body = line.substr(0, hash);
        const auto separator = body.find("::");
        if (separator == std::string::npos) continue;
        std::istringstream words(body.substr(0, separator));
        Entry e;
        std::string kind;
        if (!(words >> e.left >> kind)) continue;
        const auto fault = ParseFault(kind, words);
        if (!fault) continue;
        e.fault = *fault;
        e.text = common::ToUpperAscii(common::TrimControl(body.substr(separator + 2)));
        e.line = line;
        // A line that stays keeps what it has used up.
        for (const Entry& old : entries_)
            if (old.line == line) e.left = old.left;
        fresh.push_back(std::move(e));
    }
    entries_ = std::move(fresh);
}

std::optional<Fault> FaultPlan::Take(const std::string& statement) {
    if (file_.empty()) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    ReloadIfChanged();
    const std::string upper = common::ToUpperAscii(statement);
    for (Entry& e : entries_) {
        // An empty text is skipped because find would report it in every statement.
        if (e.left <= 0 || e.text.empty() || upper.find(e.text) == std::string::npos) continue;
        --e.left;
        return e.fault;
    }
    return std::nullopt;
}

} // namespace tdssim
