/*
 * Base of playback devices: keeps the listener list, the instance name and the implementation
 * kind, and drops every listener on destruction. The audio renderer pulls its data from the
 * listeners and relays stop requests to them.
 */
#include "media/Renderer.h"

#include "media/Capturer.h"

Renderer::Renderer(DeviceClass deviceClass, const char* deviceName, int32_t implKind)
    : UniDevice(deviceClass, deviceName), m_implKind(implKind) {}

Renderer::~Renderer() { removeAllListeners(); }

bool Renderer::addListener(ListenerRenderer* l) { return m_listeners.add(l); }

void Renderer::removeListener(ListenerRenderer* l) { m_listeners.remove(l); }

void Renderer::removeAllListeners() { m_listeners.removeAll(); }

UniStr Renderer::toString() { return describeDevice(*this, m_instanceName); }

RendererAudio::RendererAudio(const char* deviceName, int32_t implKind)
    : Renderer(RENDERER_AUDIO, deviceName, implKind) {}

RendererAudio::~RendererAudio() = default;

void RendererAudio::setEchoCanceller(ReferencedObject* canceller) {
    // The new reference is taken before the old one is dropped, so passing the current canceller
    // again keeps it alive.
    m_echoCanceller = UniRef<ReferencedObject>::retain(canceller);
}

bool RendererAudio::requestData(void* buffer, int length, int flags) {
    bool result = true;
    m_listeners.forEach([&](ListenerRenderer* l) {
        // result keeps the last answer: it is true when every listener said true or there are
        // none, and a false ends the walk and is returned.
        result = l->onRendererNeedsData(this, buffer, length, flags);
        return result;
    });
    return result;
}

void RendererAudio::notifyStopRequested() {
    m_listeners.forEach([&](ListenerRenderer* l) {
        l->onRenderingStopRequested(this);
        // Answering true keeps the walk going so that each listener hears it.
        return true;
    });
}

RendererVideo::RendererVideo(const char* deviceName, int32_t implKind)
    : Renderer(RENDERER_VIDEO, deviceName, implKind) {}

RendererVideo::~RendererVideo() = default;
