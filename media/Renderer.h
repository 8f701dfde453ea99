#pragma once

#include <cstdint>

#include "base/devices/DeviceEnumerator.h"
#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "media/AudioFormat.h"
#include "media/DeviceImplKind.h"
#include "media/DeviceListenerList.h"

class Renderer;
class UniImgBuffer;

// Feeds a renderer. Called on the renderer's thread (the platform's render
// callback, or a paced sender thread). ReferencedObject is a virtual base,
// as for ListenerCapturer.
class ListenerRenderer : public virtual ReferencedObject {
public:
    // The renderer was asked to stop by one of its listeners.
    virtual void onRenderingStopRequested(Renderer* renderer) { (void)renderer; }
    // Fill buffer (cleared by the caller) with length bytes; false asks the
    // renderer to stop rendering.
    virtual bool onRendererNeedsData(Renderer* renderer, void* buffer, int length, int flags) {
        (void)renderer, (void)buffer, (void)length, (void)flags;
        return true;
    }
};

// A playback device: pulls its data from listeners (audio) or is handed
// pictures (video).
class Renderer : public UniDevice {
public:
    Renderer(DeviceClass deviceClass, const char* deviceName, int32_t implKind);
    ~Renderer() override;

    // Adding a listened listener again changes nothing (false).
    virtual bool addListener(ListenerRenderer* l);
    // Removes every occurrence; the listener is released once.
    virtual void removeListener(ListenerRenderer* l);
    virtual void removeAllListeners();
    // class type=%s, name="%s", dev="%s"
    virtual UniStr toString();

    virtual bool handle_isValid() = 0;
    virtual bool isStarted() = 0;
    virtual bool handle_setStarted(bool on, int flags) = 0;

    const UniStr& getInstanceName() const { return m_instanceName; }
    void setInstanceName(const UniStr& name) { m_instanceName = name; }
    int32_t getImplKind() const { return m_implKind; }
    int getListenerCount() const { return m_listeners.size(); }

protected:
    DeviceListenerList<ListenerRenderer> m_listeners;

private:
    UniStr m_instanceName;
    int32_t m_implKind;
};

// A loudspeaker or the network side of an audio line. The implementation
// asks for data with requestData whenever it needs some.
class RendererAudio : public Renderer {
public:
    static constexpr const char* kStopRequestedText = "Rendering stop requested by application callback.";

    RendererAudio(const char* deviceName, int32_t implKind);
    ~RendererAudio() override;

    // Keeps a reference on the new attachment, releases the old one.
    virtual void setEchoCanceller(ReferencedObject* canceller);
    virtual AudioFormat getAudioFormat() = 0;
    virtual bool setAudioFormat(const AudioFormat& format) = 0;
    virtual bool setMute(bool mute) = 0;
    virtual bool isMuted() = 0;

    // Asks the listeners in turn for length bytes into buffer (which the
    // caller has cleared) until one answers false; true without listeners.
    // False means stop rendering.
    bool requestData(void* buffer, int length, int flags);
    // Tells every listener that rendering stops at a listener's request.
    void notifyStopRequested();

    ReferencedObject* getEchoCanceller() const { return m_echoCanceller.get(); }

private:
    UniRef<ReferencedObject> m_echoCanceller;
};

// A video renderer. Only the composer's streams implement these; the video
// engine hands them pictures.
class RendererVideo : public Renderer {
public:
    RendererVideo(const char* deviceName, int32_t implKind);
    ~RendererVideo() override;

    virtual int getPixelFormat() = 0;
    // The format in force afterwards (unchanged when format is refused).
    virtual int setPixelFormat(int format) = 0;
    virtual bool clearImage() = 0;
    // A copy of width x height pixels in the stream's pixel format.
    virtual bool setFrameData(const uint8_t* bytes, int width, int height) = 0;
    // Keeps a reference on picture.
    virtual bool setImage(UniImgBuffer* picture, int flags) = 0;
};
