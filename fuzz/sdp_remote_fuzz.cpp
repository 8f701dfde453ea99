// libFuzzer harness: a description from a stranger goes through remote
// offer processing (every section's formats become capabilities, fmtp
// lines included), and the input as an H.261/H.263 fmtp value is read,
// applied to a capability and written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/core/UniRef.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPVideoFormatH26x.h"
#include "sdp/TlcMediumSDP.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const UniStr text(std::string_view(reinterpret_cast<const char*>(data), size));
    UniRef<SDPDescSession> d(new SDPDescSession());
    d->parse(text);
    d->processRemoteDescription(nullptr, SDPDESC_REMOTE | SDPDESC_OFFER | SDPDESC_FIRST);

    SDPVideoFormatH26x format;
    format.parseText(text);
    if (format.getCustomFormatCount() > SDPVideoFormatH26x::kMaxCustomFormats) abort();
    UniRef<CapabilityVideoH263> h263(new CapabilityVideoH263());
    UniRef<CapabilityVideoH261> h261(new CapabilityVideoH261());
    format.applyToCapability(h263.get());
    format.applyToCapability(h261.get());
    SDPVideoFormatH26x back;
    back.fillFromCapability(h263.get());
    back.getParamsText();
    return 0;
}
