// Header URIs: the value of a To, From or Contact line read as the message
// parser reads it, printed, and read again prints the same bytes (a valid
// field stays valid); the same for the text as a Request-URI. Every print
// stays on its line.
#include <string>

#include "base/core/UniRef.h"
#include "fuzz/FuzzSupport.h"
#include "net/uri/URI.h"
#include "sip/SIPHeader.h"
#include "sip/SIPHeaderFieldURI.h"

namespace {

// The field's printed value and its URI's text; false when it is not valid.
bool readField(int id, const std::string& value, std::string& printed, std::string& uri) {
    UniRef<SIPHeader> header(new SIPHeader());
    bool valid = false;
    header->createField(id, value, &valid);
    UniRef<UniHeaderField> field(header->getFieldAt(0));
    auto* withUri = dynamic_cast<SIPHeaderField_uri*>(field.get());
    if (!withUri) return false;
    printed = withUri->getValueWithParams().c_str();
    uri = withUri->uri().toString(false).c_str();
    return valid;
}

// A tab is white space a header line may hold; no other control.
void checkLineSafe(const std::string& text, const char* what) {
    for (char c : text) fuzz::check((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\t', what, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const std::string value = in.substr(0, in.find_first_of(std::string("\r\n", 2)));
    for (int id : {SIP_HDR_TO, SIP_HDR_FROM, SIP_HDR_CONTACT}) {
        std::string printed, uri;
        if (!readField(id, value, printed, uri)) continue;
        checkLineSafe(printed, "field line-safe");
        std::string again, againUri;
        fuzz::check(readField(id, printed, again, againUri), "field reparse", printed, again);
        fuzz::check(again == printed, "field text", printed, again);
        fuzz::check(againUri == uri, "field URI", uri, againUri);
    }
    const URI requestUri = URI::fromMessage(value);
    if (requestUri.isValid() || requestUri.isOpaque()) {
        const std::string printed = requestUri.toString(false).c_str();
        checkLineSafe(printed, "Request-URI line-safe");
        const URI again = URI::fromMessage(printed);
        fuzz::check(again.equals(requestUri), "Request-URI equals", printed, again.toString(false).c_str());
        fuzz::check(printed == again.toString(false).c_str(), "Request-URI text", printed,
                    again.toString(false).c_str());
    }
    return 0;
}
