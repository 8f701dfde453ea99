// Header fields and bodies: a field's value and parameters print as a text
// that reads back to the same field; multipart bodies split into parts.
#include <memory>

#include "base/streams/UniBody.h"
#include "base/config/UniHeader.h"
#include "base/config/UniHeaderField.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string fieldText(const UniHeaderField& f) { return f.getValueWithParams().c_str(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const std::string first = in.substr(0, in.find('\n'));
    // With no newline, find gives npos, so first is the whole input and rest is empty. Otherwise
    // the newline itself is skipped: "a\nb" gives first "a" and rest "b".
    const std::string rest = first.size() < in.size() ? in.substr(first.size() + 1) : std::string();

    UniHeaderField field(7);
    // Only text the field accepts is round-tripped. The reparse must then accept the printed form
    // and print the same text again.
    if (field.setValueAndParams(first.c_str())) {
        const std::string printed = fieldText(field);
        (void)field.toString(0);
        UniHeaderField again(7);
        fuzz::check(again.setValueAndParams(printed.c_str()), "field reparse", first, printed);
        fuzz::check(fieldText(again) == printed, "field text", printed, fieldText(again));
        // The parameter count is compared as well as the text.
        fuzz::check(again.getParamCount() == field.getParamCount(), "field params", printed, fieldText(again));
    }

    // The body is built from the same first line and the rest of the input.
    UniBody body(UniStr(first.c_str()), UniStr(rest.c_str()));
    (void)body.getContentLengthText();
    if (body.isMultipart()) {
        (void)body.getBoundary();
        // At most 64 parts are taken. Each returned part is deleted here, and a null part ends the
        // walk.
        for (int i = 0; i < 64; ++i) {
            UniBody* part = body.getPart(i);
            if (!part) break;
            (void)part->getContent();
            delete part;
        }
    }
    return 0;
}
