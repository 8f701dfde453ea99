// Key-value texts (UniMapStrStr::parse) with the separators the engine uses.
#include "base/containers/UniMap.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const UniStr text(in.c_str());
    UniMapStrStr semicolons;
    // The first map splits pairs on ";" and "=".
    semicolons.parse(text, ";", "=");
    (void)semicolons.toString(";", "=", "", false);
    UniMapStrStr lines(false, false);
    // The second map, built with both flags false, takes line and "&" separators and prints back
    // with ": ".
    lines.parse(text, "\r\n&", ":=");
    (void)lines.toString("\r\n", ": ", "", true);
    return 0;
}
