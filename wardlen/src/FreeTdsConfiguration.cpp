#include "FreeTdsConfiguration.h"

#include "common/TextUtil.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace wardlen {

namespace {

// The system file of Debian's FreeTDS packages (FREETDS_SYSCONFFILE).
constexpr const char* kSystemFile = "/etc/freetds/freetds.conf";

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// FreeTDS's reading of a line: blanks around and repeated inside are one,
// the option in lower case, the value up to a ';' or '#'.
struct ConfLine {
    std::string option;
    std::string value;
};

std::string Collapsed(const std::string& text, bool lower) {
    std::string out;
    char previous = 0;
    for (const char c : text) {
        if (!IsSpace(c)) {
            if (IsSpace(previous) && !out.empty()) out += ' ';
            out += lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
        }
        previous = c;
    }
    return out;
}

std::optional<ConfLine> ReadLine(const std::string& raw) {
    std::size_t at = 0;
    while (at < raw.size() && IsSpace(raw[at])) ++at;
    if (at == raw.size() || raw[at] == ';' || raw[at] == '#') return std::nullopt;
    const std::size_t equals = raw.find('=', at);
    ConfLine line;
    line.option = Collapsed(raw.substr(at, equals == std::string::npos ? std::string::npos : equals - at), true);
    if (line.option.empty()) return std::nullopt;
    if (equals != std::string::npos) {
        const std::string rest = raw.substr(equals + 1);
        line.value = Collapsed(rest.substr(0, rest.find_first_of(";#")), false);
    }
    return line;
}

// FreeTDS's tds_config_boolean: anything it does not know is false.
bool Boolean(const std::string& value) {
    const std::string v = common::ToUpperAscii(value);
    return v == "YES" || v == "ON" || v == "TRUE" || v == "1";
}

struct Found {
    std::optional<std::string> caFile;
    std::optional<bool> checkHostName;
};

// Applies the options of `section` in `path` to `found`; whether the file has the section.
bool ReadSection(const std::string& path, const std::string& section, Found& found) {
    std::ifstream in(path);
    bool inSection = false, seen = false;
    for (std::string raw; std::getline(in, raw);) {
        const auto line = ReadLine(raw);
        if (!line) continue;
        if (line->option.front() == '[') {
            const std::string name = line->option.substr(1, line->option.find(']') - 1);
            inSection = common::EqualsNoCase(name, section);
            seen = seen || inSection;
        } else if (inSection && line->option == "ca file") {
            found.caFile = line->value;
        } else if (inSection && line->option == "check certificate hostname") {
            found.checkHostName = Boolean(line->value);
        }
    }
    return seen;
}

} // namespace

std::vector<std::string> FreeTdsConfigurationFiles() {
    std::vector<std::string> files;
    if (const char* conf = std::getenv("FREETDSCONF")) files.emplace_back(conf);
    if (const char* root = std::getenv("FREETDS")) files.push_back(std::string(root) + "/etc/freetds.conf");
    if (const char* home = std::getenv("HOME")) files.push_back(std::string(home) + "/.freetds.conf");
    files.emplace_back(kSystemFile);
    return files;
}

FreeTdsCertificateCheck FindFreeTdsCertificateCheck(const std::string& server,
                                                    const std::vector<std::string>& files) {
    Found found;
    std::string from;
    for (const auto& file : files) {
        if (!std::ifstream(file)) continue;
        const auto before = found.caFile;
        ReadSection(file, "global", found);
        if (found.caFile != before) from = file;
        const auto global = found.caFile;
        const bool hasSection = !server.empty() && ReadSection(file, server, found);
        if (found.caFile != global) from = file;
        if (hasSection) break;
    }
    FreeTdsCertificateCheck check;
    check.caFile = found.caFile.value_or("");
    check.configFile = from;
    if (check.caFile.empty()) {
        check.why = "no freetds.conf FreeTDS reads gives a \"ca file\" for the server " + server;
    } else if (found.checkHostName == false) {
        check.why = from + " says \"check certificate hostname = no\" for the server " + server +
                    ": any certificate the authority signed would do";
    } else {
        check.checked = true;
    }
    return check;
}

} // namespace wardlen
