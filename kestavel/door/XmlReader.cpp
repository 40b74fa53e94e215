/*
 * Builds a tree of elements from request text in one forward pass, with a single position that
 * each parsing step moves past what it has consumed. Loading skips the prolog, parses the root
 * with all its content, then checks that no second element follows. Structural errors throw and
 * give no document, while a stray "&" and text after the root are tolerated. Names and values are
 * copied into the tree, so the source text is needed only during loading.
 */
#include "door/XmlReader.h"

#include "common/TextUtil.h"

#include <optional>

namespace kestavel {

namespace {

// Counts open elements, the root included. Parsing keeps its own stack, but destroying a tree
// recurses through the children, so this limit also bounds that recursion.
constexpr std::size_t kMaxDepth = 256;

// Holds a view of the text and a reference to the code page, both of which must outlive it. pos_
// never passes the end of the text, which StartsWith relies on; Peek also needs a character left,
// so AtEnd is tested first.
class Parser {
public:
    Parser(std::string_view text, const common::CodePage& cp) : s_(text), cp_(cp) {}

    std::unique_ptr<XmlElement> ParseDocument() {
        if (cp_.IsUtf8() && s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        // An XML declaration is skipped here like any processing instruction, so an encoding it
        // names has no effect; the caller's code page decides.
        SkipMisc(true);
        if (AtEnd() || Peek() != '<') throw XmlError("no element");
        auto root = ParseElement();
        // A document has one root: a second element after it is not well-formed.
        while (true) {
            SkipMisc(false);
            if (AtEnd()) break;
            if (Peek() == '<') throw XmlError("a second root element");
            // Text after the root is stepped over one character at a time; only a further "<" that
            // opens no comment or processing instruction is an error.
            ++pos_;
        }
        return root;
    }

private:
    bool AtEnd() const { return pos_ >= s_.size(); }
    char Peek() const { return s_[pos_]; }
    bool StartsWith(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // Bytes from 0x80 up count as letters, so names in national characters pass without being
    // decoded.
    static bool IsNameStart(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    void SkipSpace() {
        while (!AtEnd() && IsSpace(Peek())) ++pos_;
    }

    void SkipPast(std::string_view terminator, const char* what) {
        auto end = s_.find(terminator, pos_);
        if (end == std::string_view::npos) throw XmlError(std::string(what) + " not closed");
        pos_ = end + terminator.size();
    }

    // Comments, processing instructions, white space and (in the prolog) one DOCTYPE.
    void SkipMisc(bool prolog) {
        while (true) {
            SkipSpace();
            if (StartsWith("<?")) SkipPast("?>", "processing instruction");
            else if (StartsWith("<!--")) SkipPast("-->", "comment");
            else if (prolog && StartsWith("<!DOCTYPE")) SkipDoctype();
            else return;
        }
    }

    // Finds the closing ">" without interpreting the content: one inside quotes or square brackets
    // does not count. In <!DOCTYPE a [<!ENTITY b "c>d">]> the first is quoted, the second lies
    // within the brackets, and the third ends it.
    void SkipDoctype() {
        int brackets = 0;
        char quote = 0;
        for (pos_ += 9; !AtEnd(); ++pos_) {
            char c = Peek();
            if (quote) { if (c == quote) quote = 0; }
            else if (c == '"' || c == '\'') quote = c;
            else if (c == '[') ++brackets;
            else if (c == ']') --brackets;
            else if (c == '>' && brackets <= 0) { ++pos_; return; }
        }
        throw XmlError("DOCTYPE not closed");
    }

    std::string ParseName() {
        if (AtEnd() || !IsNameStart(Peek())) throw XmlError("name expected");
        std::size_t start = pos_;
        while (!AtEnd() && IsNameChar(Peek())) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    // At '&': appends the character a known reference stands for. A "&" that
    // starts none (a bare "&" in "A & B", "&nbsp;") is the character itself,
    // as a lenient reader takes it: the request still gets its answer.
    void ParseReference(std::string& out) {
        if (auto character = KnownReference()) {
            out += *character;
            return;
        }
        out += '&';
        ++pos_;
    }

    // The text of the reference at pos_, moving past it; nullopt (pos_ kept) when it is none.
    std::optional<std::string> KnownReference() {
        const auto semi = s_.find(';', pos_);
        // A reference's ";" must lie within 12 characters of its "&"; otherwise a bare "&" could
        // pair with a semicolon much further on.
        if (semi == std::string_view::npos || semi - pos_ > 12) return std::nullopt;
        const std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
        std::optional<std::string> character;
        if (ref == "amp") character = "&";
        else if (ref == "lt") character = "<";
        else if (ref == "gt") character = ">";
        else if (ref == "apos") character = "'";
        else if (ref == "quot") character = "\"";
        else if (auto value = CharacterReference(ref)) character = cp_.FromUnicode(std::u32string(1, *value));
        if (character) pos_ = semi + 1;
        return character;
    }

    // "#1234" or "#x4D2" naming a character XML allows.
    static std::optional<char32_t> CharacterReference(std::string_view ref) {
        if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return std::nullopt;
        unsigned long value = 0;
        for (char c : digits) {
            const int d = common::HexDigitValue(c);
            if (d < 0 || (!hex && d > 9)) return std::nullopt;
            value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
            // Checked after each digit, so a long row of digits cannot overflow value. For "#x4D2"
            // it goes 4, 4 * 16 + 13 = 77, 77 * 16 + 2 = 1234.
            if (value > 0x10FFFF) return std::nullopt;
        }
        // D800 to DFFF are halves of UTF-16 pairs, not characters in their own right.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        return static_cast<char32_t>(value);
    }

    void ParseAttributes(XmlElement& e) {
        while (true) {
            // Noted before the blanks are skipped, because a new attribute needs one in front:
            // a="1"b="2" is refused, while the end of the tag may follow directly.
            const bool hadSpace = !AtEnd() && IsSpace(Peek());
            SkipSpace();
            if (AtEnd()) throw XmlError("tag not closed");
            if (Peek() == '>' || StartsWith("/>")) return;
            if (!hadSpace) throw XmlError("space expected before attribute");
            std::string name = ParseName();
            SkipSpace();
            if (AtEnd() || Peek() != '=') throw XmlError("= expected");
            ++pos_;
            SkipSpace();
            if (AtEnd()) throw XmlError("tag not closed");
            // Which of two would count is a guess (attributes are looked up without regard to case).
            for (const auto& [existing, value] : e.attributes)
                if (common::EqualsNoCase(existing, name)) throw XmlError("attribute '" + name + "' given twice");
            e.attributes.emplace_back(std::move(name), Peek() == '"' || Peek() == '\'' ? QuotedValue() : BareValue());
        }
    }

    std::string QuotedValue() {
        const char quote = s_[pos_++];
        std::string value;
        while (true) {
            if (AtEnd()) throw XmlError("attribute not closed");
            const char c = Peek();
            if (c == quote) { ++pos_; return value; }
            // Refused as XML requires; it also makes a forgotten closing quote fail at the next
            // tag.
            if (c == '<') throw XmlError("< in attribute");
            if (c == '&') ParseReference(value);
            else { value += c; ++pos_; }
        }
    }

    // type=IssueCard: the value runs to the next blank or the end of the tag.
    std::string BareValue() {
        std::string value;
        // A "/" ends the value only as part of "/>", so a/b stays whole. A "<" ends it too, and
        // ParseAttributes then fails for want of a space. The value may be empty, as in a=>.
        while (!AtEnd() && !IsSpace(Peek()) && Peek() != '>' && !StartsWith("/>") && Peek() != '<') {
            if (Peek() == '&') ParseReference(value);
            else { value += Peek(); ++pos_; }
        }
        return value;
    }

    // At '<' of a start tag; parses the element and all its content.
    std::unique_ptr<XmlElement> ParseElement() {
        auto root = OpenTag();
        if (!root.second) return std::move(root.first);
        // These pointers own nothing: each element belongs to its parent's children, or to root.
        // They stay valid when a children vector grows, since that moves the owning pointers and
        // not the elements.
        std::vector<XmlElement*> open{root.first.get()};
        while (!open.empty()) {
            if (AtEnd()) throw XmlError("element not closed");
            XmlElement& current = *open.back();
            // The special forms are tested before the plain "<", which would send them to OpenTag
            // and fail there for want of a name.
            if (StartsWith("</")) {
                pos_ += 2;
                std::string name = ParseName();
                SkipSpace();
                if (AtEnd() || Peek() != '>') throw XmlError("> expected");
                ++pos_;
                // Letter case is ignored, so <Room> may be closed by </room>.
                if (!common::EqualsNoCase(name, current.name)) throw XmlError("close tag does not match");
                open.pop_back();
            } else if (StartsWith("<!--")) {
                SkipPast("-->", "comment");
            } else if (StartsWith("<![CDATA[")) {
                pos_ += 9;
                auto end = s_.find("]]>", pos_);
                if (end == std::string_view::npos) throw XmlError("CDATA not closed");
                // Appended as it stands, references included: "&amp;" inside CDATA remains five
                // characters.
                current.value.append(s_.substr(pos_, end - pos_));
                pos_ = end + 3;
            } else if (StartsWith("<?")) {
                SkipPast("?>", "processing instruction");
            } else if (Peek() == '<') {
                if (open.size() >= kMaxDepth) throw XmlError("elements nested too deeply");
                auto child = OpenTag();
                XmlElement* raw = child.first.get();
                current.children.push_back(std::move(child.first));
                // Only an element with content goes on the stack; an empty-element tag is complete
                // already and has no close tag to remove it.
                if (child.second) open.push_back(raw);
            } else if (Peek() == '&') {
                ParseReference(current.value);
            } else {
                current.value += Peek();
                ++pos_;
            }
        }
        return std::move(root.first);
    }

    // The start tag; second is false for an empty-element tag.
    std::pair<std::unique_ptr<XmlElement>, bool> OpenTag() {
        ++pos_; // '<'
        auto e = std::make_unique<XmlElement>();
        e->name = ParseName();
        ParseAttributes(*e);
        if (StartsWith("/>")) {
            pos_ += 2;
            return {std::move(e), false};
        }
        // ParseAttributes returns only at ">" or "/>", so with the latter ruled out this is the
        // ">".
        ++pos_; // '>'
        return {std::move(e), true};
    }

    std::string_view s_;
    const common::CodePage& cp_;
    std::size_t pos_ = 0;
};

} // namespace

// An absent attribute and one given as empty look the same to the caller. At most one name can
// match, as the parser refuses duplicates by the same comparison.
std::string XmlElement::Attribute(std::string_view attributeName) const {
    for (const auto& [n, v] : attributes)
        if (common::EqualsNoCase(n, attributeName)) return v;
    return {};
}

const XmlElement* XmlElement::Child(std::size_t position) const {
    return position < children.size() ? children[position].get() : nullptr;
}

XmlDocument XmlDocument::Load(std::string_view text, const common::CodePage& codePage) {
    XmlDocument doc;
    // A parse error leaves through here before anything is returned, so a document from Load has a
    // root for Root() to dereference.
    doc.root_ = Parser(text, codePage).ParseDocument();
    return doc;
}

} // namespace kestavel
