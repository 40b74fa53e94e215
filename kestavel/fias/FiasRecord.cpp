#include "fias/FiasRecord.h"

#include <algorithm>

namespace kestavel::fias {

namespace {

bool IsTypeCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

std::optional<std::string> Record::Value(const std::string& id) const {
    // An empty field is an absent one, as PMSs write them ("KC|").
    for (const auto& field : fields)
        if (field.id == id && !field.value.empty()) return field.value;
    return std::nullopt;
}

Record& Record::Add(std::string id, std::string value) {
    fields.push_back(Field{std::move(id), std::move(value)});
    return *this;
}

std::string FormatRecord(const Record& record) {
    std::string text = record.type + "|";
    for (const auto& field : record.fields) text += field.id + field.value + "|";
    return text;
}

std::optional<Record> ParseRecord(const std::string& text, std::string& why) {
    if (text.size() < 2 || !IsTypeCharacter(text[0]) || !IsTypeCharacter(text[1])) {
        why = "the record type is not two capital letters or digits";
        return std::nullopt;
    }
    Record record;
    record.type = text.substr(0, 2);
    // A record without fields may end right after its type ("LE") or with its "|".
    if (text.size() == 2) return record;
    if (text[2] != '|') {
        why = "the record type is not followed by \"|\"";
        return std::nullopt;
    }
    std::size_t at = 3;
    while (at < text.size()) {
        // The last field may end without its "|", as some PMSs send it.
        const std::size_t end = std::min(text.find('|', at), text.size());
        if (end - at < 2) {
            why = "a field is shorter than its two-character identifier";
            return std::nullopt;
        }
        record.fields.push_back(Field{text.substr(at, 2), text.substr(at + 2, end - at - 2)});
        at = end + 1;
    }
    return record;
}

} // namespace kestavel::fias
