// Header URIs: the value of a To, From or Contact line read as the message
// parser reads it, printed, and read again prints the same bytes (a valid
// field stays valid); the same for the text as a Request-URI. Every print
// stays on its line, and holds no control character of its own making.
#include <algorithm>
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
    printed = std::string(withUri->getValueWithParams().view());
    uri = withUri->uri().toString(false).c_str();
    return valid;
}

bool isControl(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; }

// A tab is white space a header line may hold; no other control.
void checkLineSafe(const std::string& text, const char* what) {
    for (char c : text) fuzz::check(!isControl(c), what, text);
}

// As checkLineSafe, but a leading quoted display name may hold control
// characters other than CR and LF as escaped pairs when it is the input's
// own quoted text, written back as it came.
void checkFieldLineSafe(const std::string& text, const std::string& input, const char* what) {
    size_t end = 0;
    if (!text.empty() && text[0] == '"') {
        bool echoed = false;
        for (end = 1; end < text.size() && text[end] != '"'; ++end) {
            if (text[end] != '\\' || end + 1 == text.size()) {
                fuzz::check(!isControl(text[end]), what, text);
                continue;
            }
            const char escaped = text[++end];
            fuzz::check(escaped != '\r' && escaped != '\n', what, text);
            if (!isControl(escaped)) continue;
            if (!echoed) echoed = input.find(text.substr(0, text.find('"', end) + 1)) != std::string::npos;
            fuzz::check(echoed, what, text);
        }
    }
    checkLineSafe(text.substr(std::min(end, text.size())), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const std::string value = in.substr(0, in.find_first_of(std::string("\r\n", 2)));
    for (int id : {SIP_HDR_TO, SIP_HDR_FROM, SIP_HDR_CONTACT}) {
        std::string printed, uri;
        if (!readField(id, value, printed, uri)) continue;
        checkFieldLineSafe(printed, value, "field line-safe");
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
