// Url: parse, print, parse again gives the same parts and text; a host
// never holds what would end it.
#include "fuzz/FuzzSupport.h"
#include "net/uri/Url.h"

// Parses the input, prints it, and parses the print again; fuzz::check reports each part that
// differs between the two parses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const Url url(in.c_str());
    (void)url.isValid();
    (void)url.getParameter("cmd");
    (void)Url::decode(UniStr(in.c_str()));
    // The second parse reads this print and not the input, so any mismatch shows a print that the
    // parser reads back differently.
    const std::string printed = url.text();
    const Url again(printed.c_str());
    fuzz::check(std::string(again.getScheme()) == url.getScheme(), "Url scheme", printed, again.text());
    fuzz::check(std::string(again.getHost()) == url.getHost(), "Url host", printed, again.text());
    fuzz::check(again.getPort() == url.getPort(), "Url port", printed, again.text());
    fuzz::check(std::string(again.getPath()) == url.getPath(), "Url path", printed, again.text());
    fuzz::check(std::string(again.getQuery()) == url.getQuery(), "Url query", printed, again.text());
    fuzz::check(again.text() == printed, "Url text", printed, again.text());
    // This runs on the first parse's host, so even a host taken straight from the input must pass
    // isAcceptableHost.
    fuzz::check(Url::isAcceptableHost(url.getHost()), "Url host characters", url.getHost());
    return 0;
}
