#pragma once

#include <cstdint>

#include "base/devices/DeviceEnumerator.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniVector.h"

class MixerAudio;
class MixerLine;
class UniLogger;

// One line or control of a mixer, described for the set-up listings.
class MixerAudioElement {
public:
    virtual ~MixerAudioElement() = default;
    virtual UniStr toString(int detail) = 0;
};

// Told when a mixer's lines or controls change, on the mixer's notification
// thread. Registered with its mixer from construction (or setMixer) until
// destruction.
class MixerAudioChangeListener {
public:
    explicit MixerAudioChangeListener(MixerAudio* mixer = nullptr);
    MixerAudioChangeListener(const MixerAudioChangeListener&) = delete;
    MixerAudioChangeListener& operator=(const MixerAudioChangeListener&) = delete;
    virtual ~MixerAudioChangeListener();

    virtual void onMixerChanged(MixerAudio* mixer) = 0;

    // With a mixer: registers with it (a previous mixer is not left) and
    // answers its add result. With none: leaves the remembered mixer; true.
    bool setMixer(MixerAudio* mixer);
    MixerAudio* getMixer() const { return m_mixer; }

private:
    MixerAudio* m_mixer = nullptr;
};

// An audio mixer device (capture or playback side) with a fixed table of
// change listeners. The platform fills the lines and controls. The table has
// no lock: listeners register and leave on the media manager's thread.
class MixerAudio : public UniDevice {
public:
    static constexpr int kMaxListeners = 16;

    // deviceClass MIXER_RENDERER_AUDIO or MIXER_CAPTURER_AUDIO.
    MixerAudio(DeviceClass deviceClass, const char* deviceName);
    ~MixerAudio() override;

    // Takes the first free slot (a listed listener is moved, never doubled);
    // false for null or when all slots are taken.
    bool addMixerAudioChangeListener(MixerAudioChangeListener* l);
    void removeMixerAudioChangeListener(MixerAudioChangeListener* l);
    int getMixerAudioChangeListenerCount() const;

    // Each line's (control's) description followed by a newline.
    UniStr listLines(int detail);
    // The first line of the type (MixerLine::Type), or null.
    MixerLine* findLine(int type);
    UniStr listControls(int detail);

protected:
    // Tells every registered listener that something changed.
    void notifyMixerChanged();

    UniVector m_lines;     // of MixerAudioElement*, owned by the subclass
    UniVector m_controls;  // of MixerAudioElement*, owned by the subclass

private:
    static UniStr list(UniVector& elements, int detail);

    MixerAudioChangeListener* m_slots[kMaxListeners] = {};
    UniLogger* m_logger;
};
