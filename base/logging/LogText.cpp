/*
 * Builds a log-safe copy of a text, writing each byte below 0x20 and DEL as %XX in uppercase hex,
 * so a newline becomes %0A.
 */
#include "base/logging/LogText.h"

#include "base/strings/UniStrBuf.h"

UniStr logPrintable(std::string_view text) {
    UniStrBuf out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            out.appendFormat("%%%02X", c);
        else
            out.append(ch);
    }
    return UniStr(out);
}
