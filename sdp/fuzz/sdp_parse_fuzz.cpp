// libFuzzer harness: a description from a stranger is parsed, queried and
// written; what we write must read back whole, line for line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const UniStr text(std::string_view(reinterpret_cast<const char*>(data), size));
    SDPDescSession* d = new SDPDescSession();
    d->parse(text);
    const UniStr out = d->toString();
    for (int m = 0; m <= d->countMedia(); ++m) {
        d->getDirection(m);
        d->getRtcpPort(m);
        d->getContentRole(m);
        d->getRtcpFeedback(m, d->getMediaName(m));
        if (SDPFieldA* fp = d->getrMediumOrSessionAttributeByName(m, "fingerprint", 1)) {
            int hash = 0;
            UniStr hex;
            SDPDescSession::parseFingerprint(fp->getValue(), hash, hex);
            fp->release();
        }
    }
    d->supportsRequiredCapabilities();
    d->getSessionBandwidthAS();
    SDPDescSession* again = new SDPDescSession();
    if (!again->parse(out) || again->getFieldCount() != d->getFieldCount()) abort();
    again->release();
    d->release();
    return 0;
}
