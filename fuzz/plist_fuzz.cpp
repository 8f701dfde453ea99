// The customisation files: any bytes as a property list, and as an XML
// document through the event-driven parse the contact fields use.
#include <cstdint>
#include <string>

#include "ios/platform/PropertyList.h"
#include "ios/platform/XMLParser.h"

namespace {

struct Counter : XMLParserDelegate {
    void didStartElement(XMLParser&, const std::string& name, const std::map<std::string, std::string>& a) override {
        n += name.size() + a.size();
    }
    void foundCharacters(XMLParser&, const std::string& text) override { n += text.size(); }
    size_t n = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string doc(reinterpret_cast<const char*>(data), size);
    PlistValue v;
    PropertyList::parse(doc, v);
    Counter c;
    XMLParser parser(doc);
    parser.setDelegate(&c);
    parser.parse();
    return 0;
}
