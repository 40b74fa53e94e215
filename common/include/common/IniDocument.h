// INI files with the semantics of the Windows private-profile functions:
// sections and keys matched without regard to case, values trimmed and
// unquoted, at most 2047 characters; writes keep every other line as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class IniDocument {
public:
    static constexpr std::size_t kMaxValueLength = 2047;

    IniDocument() = default;
    // Text in the system code page.
    static IniDocument Parse(std::string_view text);
    // A file's bytes: in the system code page, or UTF-8 or UTF-16 behind a
    // byte-order mark (as Notepad saves them), read into the code page. The
    // document remembers which, and SerializeFile writes it back so.
    static IniDocument ParseFile(std::string_view bytes);

    // A missing file gives an empty document; a file that exists but cannot
    // be read sets *readable to false (when given) so a writer can refuse to
    // replace what it could not see.
    static IniDocument LoadFile(const std::string& path, bool* readable = nullptr);

    // The text in the system code page, its line ends as read (LF, else CR LF);
    // SerializeFile: the bytes of the file as it was read.
    std::string Serialize() const;
    std::string SerializeFile() const;

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // The keys of `section`, as written, in order.
    std::vector<std::string> Keys(std::string_view section) const;
    bool HasSection(std::string_view section) const { return Find(section, {}).has_value(); }
    std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
    int GetInteger(std::string_view section, std::string_view key, int def) const;
    bool GetBool(std::string_view section, std::string_view key, bool def) const;

    void Set(std::string_view section, std::string_view key, std::string_view value);
    void SetInteger(std::string_view section, std::string_view key, long long value);
    void SetBool(std::string_view section, std::string_view key, bool value);
    void Remove(std::string_view section, std::string_view key);
    void RemoveSection(std::string_view section);

    // Writes a temporary file beside path and renames it over path, so the
    // file on disk is always either the old or the new one in full. A
    // symbolic link is followed and the file it names is replaced; the file
    // keeps its owner and mode, and a new one gets only its owner's access.
    bool SaveAtomic(const std::string& path) const;

private:
    struct Location { std::size_t sectionLine; std::size_t sectionEnd; std::optional<std::size_t> keyLine; };
    std::optional<Location> Find(std::string_view section, std::string_view key) const;

    enum class FileEncoding { CodePage, Utf8Bom, Utf16LE, Utf16BE };
    std::vector<std::string> lines_;
    FileEncoding encoding_ = FileEncoding::CodePage;
    bool bareLineFeeds_ = false; // read with LF line ends: written with them; else CR LF
};

// Integer text as private-profile readers take it: decimal with an optional
// sign, "$" hexadecimal, or "0x"/"0X" hexadecimal when at least three
// characters long. Anything else (or a value out of 32-bit range) is nullopt.
std::optional<int> ParseProfileInteger(std::string_view text);

} // namespace common
