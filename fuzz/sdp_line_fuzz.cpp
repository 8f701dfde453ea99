// SDP lines: each line a description takes prints back as it was read
// (runs of blanks aside), and the printed description reads back whole to
// the same text.
#include <string>

#include "base/core/UniRef.h"
#include "fuzz/FuzzSupport.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPField.h"

namespace {

// Trimmed, with every run of blanks and tabs made one blank.
std::string squeezed(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    UniRef<SDPDescSession> first(new SDPDescSession());
    first->parse(UniStr(in.c_str()));
    const std::string printed = first->toString().c_str();
    for (int i = 0; i < first->getFieldCount(); ++i) {
        UniRef<SDPField> line(first->getFieldAt(i));
        const std::string read = squeezed(line->SDPField::getValueText().view());
        const std::string written = squeezed(line->getValueText().view());
        fuzz::check(read == written, "line prints as read", read, written);
    }
    UniRef<SDPDescSession> second(new SDPDescSession());
    const bool whole = second->parse(UniStr(printed.c_str()));
    fuzz::check(whole && second->getFieldCount() == first->getFieldCount(), "printed text reads back whole", printed,
                second->toString().c_str());
    fuzz::check(printed == second->toString().c_str(), "SDP text", printed, second->toString().c_str());
    return 0;
}
