// A small XML reader for door requests: elements, attributes, text, CDATA,
// comments and processing instructions. It never processes a DTD (one is
// skipped unread) and knows no entities but the five predefined ones and
// numeric character references.
#pragma once

#include "common/CodePage.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestavel {

class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlElement {
public:
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<XmlElement>> children;
    std::string value; // the element's own text and CDATA, unchanged

    // The attribute's value, letters of the name compared without regard to case; empty when absent.
    std::string Attribute(std::string_view attributeName) const;
    // The child element at `position` from 0, or nullptr.
    const XmlElement* Child(std::size_t position) const;
};

class XmlDocument {
public:
    // Texts are 8-bit in `codePage`; numeric references are turned into it.
    // Throws XmlError when the text is not well-formed or holds no element.
    static XmlDocument Load(std::string_view text, const common::CodePage& codePage = common::CodePage::System());

    const XmlElement& Root() const { return *root_; }

private:
    std::unique_ptr<XmlElement> root_;
};

} // namespace kestavel
