/*
 * Keeps an INI file as its list of lines and edits those lines in place, so comments, blank lines
 * and order outlast a change. ParseFile brings the bytes into the system code page and notes their
 * encoding and line ends; SerializeFile turns the lines back into that form. The getters and
 * setters look their line up afresh through Find, where the first section of a name and the first
 * matching key in it count. Changes stay in memory until SaveAtomic writes a temporary file and
 * renames it over the old one.
 */
#include "common/IniDocument.h"

#include "common/CodePage.h"
#include "common/DurableFile.h"
#include "common/FilePath.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace common {

namespace {

// The result points into the caller's text and is valid only as long as that is.
std::string_view TrimmedView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// " [Main] ; note" gives "Main": what follows the first "]" is ignored. "[]" is a section with an
// empty name, which is not the same as nullopt.
std::optional<std::string_view> SectionName(std::string_view line) {
    std::string_view t = TrimmedView(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return TrimmedView(t.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
    std::string_view t = TrimmedView(line);
    return !t.empty() && (t.front() == ';' || t.front() == '#');
}

// Key of a "key=value" line, or nullopt for other lines.
std::optional<std::string_view> KeyOf(std::string_view line) {
    // Asked first, so that ";Port=1" is not taken for a key.
    if (IsComment(line)) return std::nullopt;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return TrimmedView(line.substr(0, eq));
}

// Only for a line that has a "=", as KeyOf has found. The first one splits it, so "a=b=c" has the
// value "b=c".
std::string ValueOf(std::string_view line) {
    std::size_t eq = line.find('=');
    std::string_view v = TrimmedView(line.substr(eq + 1));
    // One pair of equal quotes is taken off after the trimming, so blanks inside them are kept. A
    // lone quote stays, thanks to the length test.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() > IniDocument::kMaxValueLength) v = v.substr(0, IniDocument::kMaxValueLength);
    return std::string(v);
}

} // namespace

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    // A file of bare LF line ends (as a Linux editor writes it) is written back so.
    const std::size_t firstEnd = text.find('\n');
    // The first line end decides for the whole file; a text without any is written with CR LF.
    doc.bareLineFeeds_ = firstEnd != std::string_view::npos && (firstEnd == 0 || text[firstEnd - 1] != '\r');
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        doc.lines_.emplace_back(line);
        if (nl == std::string_view::npos) break;
        // A closing line end adds no empty line: "a\nb\n" gives two lines, and Serialize puts an
        // end after each, so the text comes back the same.
        pos = nl + 1;
    }
    return doc;
}

IniDocument IniDocument::ParseFile(std::string_view bytes) {
    const CodePage& cp = CodePage::System();
    // substr shortens itself at the end of the data, so a file shorter than the mark simply does
    // not match.
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    FileEncoding encoding = FileEncoding::CodePage;
    std::string text;
    if (startsWith("\xEF\xBB\xBF")) {
        encoding = FileEncoding::Utf8Bom;
        text = cp.FromUtf8(bytes.substr(3));
    } else if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
        // Notepad's "Unicode": UTF-16, as the Windows settings functions read it.
        const bool little = bytes[0] == '\xFF';
        encoding = little ? FileEncoding::Utf16LE : FileEncoding::Utf16BE;
        std::u16string units;
        // Starts behind the two-byte mark; an odd last byte is left out. The bytes 41 00 in
        // little-endian order make the unit 0x0041.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            units.push_back(static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b)));
        }
        text = cp.FromUnicode(DecodeUtf16(units));
    } else {
        text = std::string(bytes);
    }
    IniDocument doc = Parse(text);
    // Set after Parse, which returns a new document and knows only text, not the file's encoding.
    doc.encoding_ = encoding;
    return doc;
}

IniDocument IniDocument::LoadFile(const std::string& path, bool* readable) {
    const auto bytes = ReadWholeFile(path);
    // A file that is not there is an empty document; one that is there and cannot be read is not.
    if (readable) *readable = bytes || !PathExists(path);
    // An absent file and an unreadable one both give an empty document, so only `readable` tells
    // them apart.
    return bytes ? ParseFile(*bytes) : IniDocument{};
}

std::string IniDocument::Serialize() const {
    std::string out;
    for (const auto& l : lines_) {
        // The last line gets an end as well, even if the file it came from had none.
        out += l;
        out += bareLineFeeds_ ? "\n" : "\r\n";
    }
    return out;
}

std::string IniDocument::SerializeFile() const {
    const std::string text = Serialize();
    const CodePage& cp = CodePage::System();
    switch (encoding_) {
    case FileEncoding::CodePage: return text;
    // The mark is written back, so that the next ParseFile recognises the encoding again.
    case FileEncoding::Utf8Bom: return "\xEF\xBB\xBF" + cp.ToUtf8(text);
    case FileEncoding::Utf16LE:
    case FileEncoding::Utf16BE: {
        const bool little = encoding_ == FileEncoding::Utf16LE;
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t unit : EncodeUtf16(cp.ToUnicode(text))) {
            // The unit 0x4E2D is written as 2D 4E in little-endian order and as 4E 2D in
            // big-endian order.
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            out += little ? low : high;
            out += little ? high : low;
        }
        return out;
    }
    }
    return text;
}

std::optional<IniDocument::Location> IniDocument::Find(std::string_view section, std::string_view key) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto name = SectionName(lines_[i]);
        if (!name || !EqualsNoCase(*name, section)) continue;
        Location loc{i, lines_.size(), std::nullopt};
        for (std::size_t j = i + 1; j < lines_.size(); ++j) {
            if (SectionName(lines_[j])) { loc.sectionEnd = j; break; }
            auto k = KeyOf(lines_[j]);
            // The search goes on after a hit, because the end of the section is still to be found;
            // the keyLine test keeps the first match.
            if (!loc.keyLine && k && EqualsNoCase(*k, key)) loc.keyLine = j;
        }
        return loc;
    }
    return std::nullopt;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    auto loc = Find(section, key);
    if (!loc || !loc->keyLine) return std::nullopt;
    return ValueOf(lines_[*loc->keyLine]);
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    // The empty key is only a filler: the section's bounds are what is wanted. Keys come back as
    // spelled, in file order, repeated ones included.
    const auto loc = Find(section, {});
    if (!loc) return keys;
    for (std::size_t j = loc->sectionLine + 1; j < loc->sectionEnd; ++j)
        if (auto k = KeyOf(lines_[j])) keys.emplace_back(*k);
    return keys;
}

std::string IniDocument::GetString(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = Get(section, key);
    return v ? *v : std::string(def);
}

// Takes an optional sign and then decimal digits, or hexadecimal ones after "$"; a leading "0x" is
// rewritten to "$". The sign must stand before the "$", so "-$10" is -16 while "-0x10" is refused.
// Any other character, a blank included, makes the whole text invalid.
std::optional<int> ParseProfileInteger(std::string_view text) {
    std::string s(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    bool hex = false;
    if (i < s.size() && s[i] == '$') { hex = true; ++i; }
    if (i >= s.size()) return std::nullopt;
    unsigned long long value = 0;
    for (; i < s.size(); ++i) {
        int digit = HexDigitValue(s[i]);
        if (digit < 0 || (!hex && digit > 9)) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Checked after each digit, so value is below 2^32 before the next multiplication and
        // cannot overflow its 64 bits.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (hex) {
        // Hexadecimal spells the 32-bit pattern, so $FFFFFFFF is -1.
        auto pattern = static_cast<int>(static_cast<unsigned>(value));
        return negative ? -pattern : pattern;
    }
    if (negative) {
        // The negative range reaches one further than the positive: -2147483648 is accepted. The
        // sign is applied in 64 bits because 2147483648 does not fit an int.
        if (value > 2147483648ull) return std::nullopt;
        return static_cast<int>(-static_cast<long long>(value));
    }
    if (value > 2147483647ull) return std::nullopt;
    return static_cast<int>(value);
}

int IniDocument::GetInteger(std::string_view section, std::string_view key, int def) const {
    auto v = Get(section, key);
    if (!v) return def;
    // A value that is no number gives the default, just as a missing key does.
    return ParseProfileInteger(*v).value_or(def);
}

bool IniDocument::GetBool(std::string_view section, std::string_view key, bool def) const {
    // Any number but 0 is true. Words such as "yes" are not numbers and give the default.
    return GetInteger(section, key, def ? 1 : 0) != 0;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value);
    auto loc = Find(section, key);
    if (!loc) {
        // A blank line sets the new section apart, unless the document is empty or already ends in
        // one.
        if (!lines_.empty() && !TrimmedView(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(line);
        return;
    }
    if (loc->keyLine) {
        // The whole line is replaced, so the key takes the caller's spelling and any blanks around
        // "=" go.
        lines_[*loc->keyLine] = line;
        return;
    }
    // New key: after the last non-blank line of its section.
    std::size_t at = loc->sectionEnd;
    while (at > loc->sectionLine + 1 && TrimmedView(lines_[at - 1]).empty()) --at;
    // With "[A]", "x=1", "", "[B]" the section ends at 3 and the blank line moves `at` back to 2,
    // so the new key follows "x=1" and the blank line still parts the sections.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void IniDocument::SetInteger(std::string_view section, std::string_view key, long long value) {
    Set(section, key, std::to_string(value));
}

void IniDocument::SetBool(std::string_view section, std::string_view key, bool value) {
    Set(section, key, value ? "1" : "0");
}

void IniDocument::Remove(std::string_view section, std::string_view key) {
    auto loc = Find(section, key);
    // Without such a section or key the document stays as it is.
    if (loc && loc->keyLine) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*loc->keyLine));
}

void IniDocument::RemoveSection(std::string_view section) {
    // Every section of that name, with its lines, up to the next section.
    for (auto loc = Find(section, ""); loc; loc = Find(section, ""))
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(loc->sectionLine),
                     lines_.begin() + static_cast<std::ptrdiff_t>(loc->sectionEnd));
}

#ifdef _WIN32

bool IniDocument::SaveAtomic(const std::string& path) const {
    const std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId());
    std::FILE* f = OpenFile(temp, "wb");
    if (!f) return false;
    const std::string text = SerializeFile();
    // In this chain each call stands before `&& ok`, so the later steps run even after a failure
    // and the file is closed before it is moved or deleted.
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    // fflush hands the stream's buffer to the system and _commit sends it to the disk, so they
    // must run in this order.
    ok = _commit(_fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        ok = MoveFileExW(WidePath(temp).c_str(), WidePath(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(WidePath(temp).c_str());
    return ok;
}

#else

namespace {

// The file a path names after its symbolic links, also when the last link
// points at a file that does not exist yet.
std::string LinkTarget(const std::string& path) {
    std::error_code ec;
    // An error in asking counts as "not a link", and a link that cannot be resolved falls back to
    // the path as given.
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

} // namespace

bool IniDocument::SaveAtomic(const std::string& path) const {
    // rename replaces a link itself and not the file it points to, so the link is followed first.
    // The temporary file then lies beside the real one, on the same file system.
    const std::string target = LinkTarget(path);
    // Keeps the owner, group and mode the new file is to take over. The mask below removes the
    // rights of others: 0644 becomes 0640.
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // The password hash lives here: its owner and group at most, never others.
    const mode_t mode = existed ? (old.st_mode & 07770) : 0600;

    const std::string temp = target + ".tmp" + std::to_string(::getpid());
    // Starts with the owner's rights only; the final mode is set further down, before the first
    // byte is written.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The password hash lives here: never readable by more than before.
    bool ok = true;
    if (existed && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only root may give a file away; the owner's own file stays its own.
        ok = old.st_uid == ::geteuid();
    }
    // After the change of owner, because that may clear the set-id bits of the mode.
    ok = ok && ::fchmod(fd, mode) == 0;
    const std::string text = SerializeFile();
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // write may take only a part, so the loop goes on from where it stopped.
        if (n <= 0) ok = false;
        else written += static_cast<std::size_t>(n);
    }
    // The content must be on the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
    // Up to here the old file is untouched, and removing the temporary one undoes everything.
    if (!ok) {
        std::remove(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    // A folder that cannot be opened or flushed leaves the rename unproven:
    // a caller that relies on it must not be told it is done. (EINVAL: the
    // file system cannot flush a folder at all.)
    const int folder = ::open(FolderOfPath(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on false does not mean that nothing changed: the new content already stands under
    // its name.
    if (folder < 0) return false;
    const bool flushed = ::fsync(folder) == 0 || errno == EINVAL;
    ::close(folder);
    return flushed;
}

#endif

} // namespace common
