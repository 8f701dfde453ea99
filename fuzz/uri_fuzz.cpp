// URI: parse, print, parse again gives an equal URI with the same text.
#include <strings.h>

#include "fuzz/FuzzSupport.h"
#include "net/uri/URI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const URI uri(in.c_str(), "sip");
    const std::string printed = uri.toString(false).c_str();
    (void)uri.toString(true);
    (void)uri.getPort();
    (void)uri.isSecure();
    (void)uri.getParameter("transport");
    (void)uri.getHeader("Replaces");
    // Only these schemes read back as themselves; another one (from the
    // default) would gain "sip:" in front.
    const std::string& scheme = uri.scheme();
    const bool known = strcasecmp(scheme.c_str(), "sip") == 0 || strcasecmp(scheme.c_str(), "sips") == 0 ||
                       strcasecmp(scheme.c_str(), "h323") == 0;
    if (!known || !uri.hasScheme()) return 0;
    const URI again(printed.c_str(), "sip");
    fuzz::check(again.equals(uri), "URI equals", printed, again.toString(false).c_str());
    fuzz::check(again.parameters() == uri.parameters(), "URI parameters", uri.parameters(), again.parameters());
    fuzz::check(again.headers() == uri.headers(), "URI headers", uri.headers(), again.headers());
    fuzz::check(printed == again.toString(false).c_str(), "URI text", printed, again.toString(false).c_str());
    for (char c : printed) fuzz::check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F, "URI line-safe", printed);
    return 0;
}
