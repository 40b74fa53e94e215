// A door request as the listener hands it on: XML in the code page, read positionally.
#include "door/RequestValues.h"
#include "door/XmlReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const common::CodePage gbk("GBK");
    static const common::CodePage utf8("UTF-8");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto* page : {&utf8, &gbk}) {
        try {
            const auto doc = kestavel::XmlDocument::Load(text, *page);
            const auto& root = doc.Root();
            (void)root.Attribute("type");
            for (std::size_t i = 0; i < 11; ++i)
                if (const auto* child = root.Child(i)) (void)kestavel::ReadIsCopy(child->value);
        } catch (const kestavel::XmlError&) {
        }
    }
    return 0;
}
