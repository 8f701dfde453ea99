#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/devices/DeviceEnumerator.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "media/AudioFormat.h"
#include "media/DeviceImplKind.h"
#include "media/DeviceListenerList.h"
#include "media/VideoFormat.h"

class Capturer;
class UniImgBuffer;

// Told of every buffer a capturer delivers, on the capturer's thread.
// ReferencedObject is a virtual base so that one object can listen to
// capturers and renderers with a single reference count.
class ListenerCapturer : public virtual ReferencedObject {
public:
    // data is valid only during the call.
    virtual void onCapturedData(Capturer* capturer, const void* data, int length) {
        (void)capturer, (void)data, (void)length;
    }
};

// class type=%s, name="%s", dev="%s" with the device class name, the
// instance name and the device name.
UniStr describeDevice(const UniDevice& device, const UniStr& instanceName);

// A capture device: the implementation calls dispatch for each captured
// buffer, and every listener gets it in list order.
class Capturer : public UniDevice {
public:
    enum State : int32_t {
        STATE_STOPPED = 1,
        STATE_RUNNING = 4,
    };
    // What the media manager gives start and stop.
    static constexpr int kStartStopTimeoutMs = 10000;

    Capturer(DeviceClass deviceClass, const char* deviceName, int32_t implKind);
    ~Capturer() override;

    // Adding a listened listener again changes nothing (false).
    virtual bool addListener(ListenerCapturer* l);
    // Removes every occurrence; the listener is released once.
    virtual void removeListener(ListenerCapturer* l);
    virtual void removeAllListeners();
    // class type=%s, name="%s", dev="%s"
    virtual UniStr toString();

    virtual bool handle_isValid() = 0;
    virtual bool handle_start(int timeoutMs) = 0;
    virtual bool handle_pause() = 0;
    virtual bool handle_stop(int timeoutMs) = 0;
    // STATE_STOPPED or STATE_RUNNING.
    virtual int getState() = 0;
    virtual int handle_platformQuery(int query) = 0;

    bool isValid() { return handle_isValid(); }
    bool start(int timeoutMs) { return handle_start(timeoutMs); }
    bool stop(int timeoutMs) { return handle_stop(timeoutMs); }
    int platformQuery(int query) { return handle_platformQuery(query); }

    // Hands one captured buffer to every listener; called by implementations.
    void dispatch(const void* data, int length);

    const UniStr& getInstanceName() const { return m_instanceName; }
    void setInstanceName(const UniStr& name) { m_instanceName = name; }
    int32_t getImplKind() const { return m_implKind; }
    int getListenerCount() const { return m_listeners.size(); }

private:
    UniStr m_instanceName;
    DeviceListenerList<ListenerCapturer> m_listeners;
    int32_t m_implKind;
};

// A microphone or the network side of an audio line.
class CapturerAudio : public Capturer {
public:
    CapturerAudio(const char* deviceName, int32_t implKind);
    ~CapturerAudio() override;

    virtual int getAudioFormatCount() = 0;
    virtual AudioFormat getAudioFormat(int index) = 0;
    virtual int getCurrentAudioFormatIndex() = 0;
    virtual AudioFormat getCurrentAudioFormat() = 0;
    // Keeps a reference on the new attachment, releases the old one. The
    // platform cancels echo itself, so nothing attaches one on this system.
    virtual void setEchoCanceller(ReferencedObject* canceller);
    // A muted microphone still delivers its buffers, cleared to silence.
    virtual bool setMute(bool mute) = 0;
    virtual bool isMuted() = 0;

    ReferencedObject* getEchoCanceller() const { return m_echoCanceller.get(); }

private:
    UniRef<ReferencedObject> m_echoCanceller;
};

// A camera, or pictures from a video decoder. The video engine reads the
// size, pixel format and aspect for every picture delivered.
class CapturerVideo : public Capturer {
public:
    CapturerVideo(const char* deviceName, int32_t implKind);
    ~CapturerVideo() override;

    virtual int getVideoFormatCount() = 0;
    virtual VideoFormat getVideoFormat(int index) = 0;
    virtual bool setVideoFormat(const VideoFormat& format) = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getPixelFormat() = 0;
    virtual double getPixelAspect() = 0;
    // The frame interval in use, in nanoseconds (-1 unset); a camera paces
    // its pictures by it.
    virtual bool setFrameInterval(int32_t nsPerFrame) {
        m_frameInterval.store(nsPerFrame);
        return true;
    }
    virtual int32_t getFrameInterval() { return m_frameInterval.load(); }

    // Inside dispatchPicture, on its thread: the picture being delivered,
    // for one listener to take over by swapping its block with one of its
    // own (UniImgBuffer::swapPicture) instead of copying it; null otherwise
    // and once taken.
    UniImgBuffer* takePicture();

protected:
    // Delivers a whole picture as dispatch does, offered to be taken over;
    // the capturer fills its next picture into whatever block it holds then.
    void dispatchPicture(UniImgBuffer* picture);

private:
    std::atomic<int32_t> m_frameInterval{-1};
    std::mutex m_offerLock;
    UniImgBuffer* m_offer = nullptr;  // under m_offerLock, with its thread
    std::thread::id m_offerThread;
};
