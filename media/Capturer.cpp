/*
 * Gives capture devices their listener fan-out. dispatch walks the reference-holding listener list
 * and calls each listener with the buffer. describeDevice builds the text that toString returns.
 * The audio subclass keeps a referenced echo canceller attachment. The video subclass offers each
 * picture it dispatches, so that one listener on the dispatching thread can take it with
 * takePicture.
 */
#include "media/Capturer.h"

#include <string>

#include "codec/picture/UniImgBuffer.h"

Capturer::Capturer(DeviceClass deviceClass, const char* deviceName, int32_t implKind)
    : UniDevice(deviceClass, deviceName), m_implKind(implKind) {}

Capturer::~Capturer() { removeAllListeners(); }

bool Capturer::addListener(ListenerCapturer* l) { return m_listeners.add(l); }

void Capturer::removeListener(ListenerCapturer* l) { m_listeners.remove(l); }

void Capturer::removeAllListeners() { m_listeners.removeAll(); }

UniStr describeDevice(const UniDevice& device, const UniStr& instanceName) {
    std::string s = "class type=";
    s += UniDevice::getDeviceClassName(device.getDeviceClass());
    s += ", name=\"";
    s.append(instanceName.view());
    s += "\", dev=\"";
    s.append(device.getName().view());
    s += '"';
    return UniStr(std::string_view(s));
}

UniStr Capturer::toString() { return describeDevice(*this, m_instanceName); }

void Capturer::dispatch(const void* data, int length) {
    if (m_listeners.isEmpty()) return;
    m_listeners.forEach([&](ListenerCapturer* l) {
        l->onCapturedData(this, data, length);
        return true;
    });
}

CapturerAudio::CapturerAudio(const char* deviceName, int32_t implKind)
    : Capturer(CAPTURER_AUDIO, deviceName, implKind) {}

CapturerAudio::~CapturerAudio() = default;

void CapturerAudio::setEchoCanceller(ReferencedObject* canceller) {
    m_echoCanceller = UniRef<ReferencedObject>::retain(canceller);
}

CapturerVideo::CapturerVideo(const char* deviceName, int32_t implKind)
    : Capturer(CAPTURER_VIDEO, deviceName, implKind) {}

CapturerVideo::~CapturerVideo() = default;

void CapturerVideo::dispatchPicture(UniImgBuffer* picture) {
    if (!picture) return;
    {
        std::lock_guard<std::mutex> g(m_offerLock);
        m_offer = picture;
        // Recording the thread makes takePicture from any other thread return null, so only a
        // listener called from this dispatch can take the picture.
        m_offerThread = std::this_thread::get_id();
    }
    dispatch(picture->getData(), picture->getLength());
    std::lock_guard<std::mutex> g(m_offerLock);
    // Once every listener has returned, the offer is withdrawn whether or not anyone took it.
    m_offer = nullptr;
}

UniImgBuffer* CapturerVideo::takePicture() {
    std::lock_guard<std::mutex> g(m_offerLock);
    if (!m_offer || m_offerThread != std::this_thread::get_id()) return nullptr;
    UniImgBuffer* picture = m_offer;
    // Clearing the offer makes the first taker win; later listeners in the same dispatch get null.
    m_offer = nullptr;
    return picture;
}
