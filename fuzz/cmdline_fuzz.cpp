// Command-line texts handed over by another instance (UniCmdLine::parse on
// one string), walked the way the external command-line event reads them.
#include "base/config/UniCmdLine.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    UniCmdLine parser;
    parser.parse(UniStr(in.c_str()));
    size_t total = 0;
    for (int i = 0; i < parser.size(); ++i) {
        const UniCmdLine::Option* option = parser.getOptionAt(i);
        if (!option || !option->isSeen()) continue;
        total += option->getName().view().size();
        for (int k = 0; k < option->getParamCount(); ++k) total += option->getParam(k).view().size();
    }
    // Names and parameters are pieces of the text.
    fuzz::check(total <= in.size(), "options longer than their text", in);
    return 0;
}
