// Screen-zone requests as the remote side sends them: one answer line per
// request line, only valid zones kept, and the texts handed on stay within
// their bounds and free of control bytes.
#include <cstdint>
#include <string>

#include "base/core/UniRef.h"
#include "fuzz/FuzzSupport.h"
#include "telephony/zones/ZEZAHandler.h"

namespace {

// Checks each listener callback against the handler's limits while handleRequest runs. It reaches
// back into the handler through a raw pointer, so it must not outlive the handler.
class Checker : public ZEZAListener {
public:
    explicit Checker(ZEZAHandler* h) : m_h(h) {}
    void onOpenLink(const std::string& text) override {
        fuzz::check(text.size() <= ZEZAHandler::kMaxLink, "link length", text);
        for (char c : text) fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "link control byte", text);
    }
    void onZoneChanged(int32_t id) override {
        UniRef<ZEZAZone> z = m_h->getZone(id);
        fuzz::check(z && z->isValid(), "changed zone valid");
        fuzz::check(z->getTooltip().size() <= ZEZAHandler::kMaxTooltip, "tooltip length", z->getTooltip());
    }

private:
    ZEZAHandler* m_h;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    UniRef<ZEZAHandler> h(new ZEZAHandler());
    Checker checker(h.get());
    h->setListener(&checker);
    const std::string out = h->handleRequest(in);
    size_t lines = 0;
    // Counts only non-empty request lines. A "\r\n" pair leaves an empty segment between its two
    // bytes, and that segment is not counted: "a\r\nb" splits into "a", "" and "b", which makes 2
    // lines.
    for (size_t i = 0; i < in.size();) {
        size_t e = in.find_first_of("\r\n", i);
        if (e == std::string::npos) e = in.size();
        if (e > i) ++lines;
        i = e + 1;
    }
    size_t answers = 0;
    // Counts "\r\n" terminators in the answer. The search resumes two bytes past each match, so
    // every pair is counted once.
    for (size_t i = out.find("\r\n"); i != std::string::npos; i = out.find("\r\n", i + 2)) ++answers;
    fuzz::check(out.rfind("Version: 1.0\r\n", 0) == 0, "version line", out);
    // The version line's own terminator is the extra one, so answers equals lines + 1.
    fuzz::check(answers == lines + 1, "one answer per line", in, out);
    fuzz::check(h->getZoneCount() <= ZEZAHandler::kMaxZones, "zone count");
    // Detaches the checker, which is destroyed before h at return, so the handler keeps no pointer
    // to it.
    h->setListener(nullptr);
    return 0;
}
