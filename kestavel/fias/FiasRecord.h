// One FIAS record: a two-letter type and its fields, each a two-character
// identifier and a value, in the order they came or are to go:
//   KA|ASOK|CTOK|KC1|
// Framing (STX before, ETX after) and the link's text encoding are the
// link's business; the text here is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestavel::fias {

struct Field {
    std::string id;    // two characters: "RN", "K#", "$2"
    std::string value; // may be empty
};

struct Record {
    std::string type; // two characters: "KR", "LS"
    std::vector<Field> fields;

    // The value of the first field with this identifier; nullopt when absent.
    std::optional<std::string> Value(const std::string& id) const;
    Record& Add(std::string id, std::string value);
};

// "KR|K#1|KC1|": the record type, then each field with its "|".
std::string FormatRecord(const Record& record);

// What a record's text (between STX and ETX) holds; nullopt with `why` set
// when it is no record: a type that is not two letters or digits, a text
// that does not end in "|" after its fields, a field shorter than its identifier,
// or a "|" that is not the end of a field.
std::optional<Record> ParseRecord(const std::string& text, std::string& why);

} // namespace kestavel::fias
