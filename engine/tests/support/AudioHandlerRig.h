#pragma once

// The audio medium handler on a MediumRig call, with the G.722.1 stand-in
// core for its coders and a listener on its capture device.

#include <memory>
#include <mutex>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "codec/tests/support/TestG7221Core.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/media/MediumHandlerADevices.h"
#include "engine/tests/support/MediumRig.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"

// Keeps the PCM a capture device dispatches.
class PcmKeeper : public ListenerCapturer {
public:
    void onCapturedData(Capturer*, const void* data, int length) override {
        std::lock_guard<std::mutex> g(m_lock);
        const auto* s = static_cast<const int16_t*>(data);
        m_pcm.insert(m_pcm.end(), s, s + length / 2);
        ++m_buffers;
    }
    std::vector<int16_t> pcm() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pcm;
    }
    int buffers() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_buffers;
    }

private:
    std::mutex m_lock;
    std::vector<int16_t> m_pcm;
    int m_buffers = 0;
};

struct AudioHandlerRig {
    AudioHandlerRig() {
        MediumHandlerA::setCoreFactory(
            [](int samples) { return std::unique_ptr<G7221FrameCore>(new TestG7221Core(samples)); });
    }
    ~AudioHandlerRig() {
        handler.reset();
        MediumHandlerA::setCoreFactory(nullptr);
    }
    bool ok() { return rig.ok; }
    MediumHandlerA* make() {
        handler = UniRef<MediumHandlerA>(new MediumHandlerA(rig.medium.get()));
        handler->start();
        return handler.get();
    }
    // Lines of the handler's log that contain part.
    int count(const std::string& part) {
        int n = 0;
        for (const std::string& l : log.appender().lines()) n += l.find(part) != std::string::npos;
        return n;
    }
    bool has(const std::string& part) { return count(part) > 0; }

    LogCapture log{"MediumHandlerA"};
    MediumRig rig;
    UniRef<MediumHandlerA> handler;
};

// An input set as the negotiation leaves it: G.711 at their static types,
// Annex C at 32 kHz on 100 and telephone events on 101.
inline UniRef<CapSet> audioInputSet(int annexCModes = CapabilityAudioG7221C::MODE_48K) {
    UniRef<CapSet> set(new CapSet());
    UniRef<Capability> a(Capability::createByClass(CAPCLASS_G711A));
    UniRef<Capability> u(Capability::createByClass(CAPCLASS_G711U));
    UniRef<Capability> c(Capability::createByClass(CAPCLASS_G7221C));
    static_cast<CapabilityAudioG7221C*>(c.get())->setSupportedModes(annexCModes);
    c->setPayloadType(100);
    c->setClockRate(32000);
    UniRef<Capability> e(Capability::createByClass(CAPCLASS_UI_RFC2833));
    e->setPayloadType(101);
    UniRef<Capability> g722(Capability::createByClass(CAPCLASS_G722));
    set->add(a.get());
    set->add(u.get());
    set->add(c.get());
    set->add(e.get());
    set->add(g722.get());
    return set;
}
