// Dates in the three layouts, and everything done with a parsed date.
#include "base/time/UniDate.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    // A fixed, valid reference date, so compare and both directions of diff always have one
    // well-formed operand whatever the input parses to.
    const UniDate base(2014, 3, 7, 9, 5, 2, 42, 5, 1, UniDate::FORMAT_FIXED);
    // The same text is parsed in each layout, and nothing checks whether the parse succeeded, so a
    // failed parse also goes through every call below.
    for (int format : {UniDate::FORMAT_WORDS, UniDate::FORMAT_COMPACT, UniDate::FORMAT_FIXED}) {
        UniDate d(in.c_str(), format);
        (void)d.getDayOfYear();
        for (int style = 0; style < 4; ++style) (void)d.toString(style);
        (void)d.format("%Y-%m-%d %H:%M:%S,%q %y %%");
        (void)d.compare(base);
        (void)d.diff(base);
        (void)base.diff(d);
        (void)d.add(UniTimeSpan(0, 3600));
    }
    (void)UniDate::zoneFromText(in.c_str());
    return 0;
}
