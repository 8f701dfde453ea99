// Configuration files, flat and with sections: what loads prints as a text
// that loads to the same settings.
#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    {
        // Each round trip compares a printed text with a print of itself, not with the input:
        // whatever the first parse drops or rewrites, its printed form must parse back and print
        // the same text.
        UniConfig first(nullptr, true, UniConfig::BOOL_WORDS);
        first.parse(in.c_str());
        (void)first.getInt("a", 0);
        (void)first.getBool("b", false);
        // `printed` is a std::string, so the checks below compare contents even though the other
        // side is a c_str() pointer.
        const std::string printed = first.toString().c_str();
        UniConfig again(nullptr, true, UniConfig::BOOL_WORDS);
        again.parse(printed.c_str());
        fuzz::check(again.toString().c_str() == printed, "UniConfig", printed, again.toString().c_str());
        // The entry counts are compared too, since equal printed text does not by itself show that
        // both parses kept the same number of entries.
        fuzz::check(again.size() == first.size(), "UniConfig size", printed);
    }
    {
        // The same round trip with the flag false and BOOL_DIGITS; this block checks against its
        // own printed text, not the first block's.
        UniConfig folded(nullptr, false, UniConfig::BOOL_DIGITS);
        folded.parse(in.c_str());
        const std::string printed = folded.toString().c_str();
        UniConfig again(nullptr, false, UniConfig::BOOL_DIGITS);
        again.parse(printed.c_str());
        fuzz::check(again.toString().c_str() == printed, "UniConfig without case", printed, again.toString().c_str());
        fuzz::check(again.size() == folded.size(), "UniConfig without case size", printed);
    }
    {
        // The sectioned form is checked by its printed text alone, with no count check.
        UniConfigSections first(false, nullptr);
        first.parse(in.c_str());
        const std::string printed = first.toString().c_str();
        UniConfigSections again(false, nullptr);
        again.parse(printed.c_str());
        fuzz::check(again.toString().c_str() == printed, "UniConfigSections", printed, again.toString().c_str());
    }
    return 0;
}
