#pragma once

#include <climits>

#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "media/MixerAudio.h"
#include "media/MixerLControl.h"

class UniLogger;
class VorlixMixerControl;

// Told when a wrapped control changed, on the mixer's notification thread.
class MixerControlOwner {
public:
    virtual ~MixerControlOwner() = default;
    virtual void onMixerControlChanged(VorlixMixerControl* control) = 0;
};

// One control of a mixer line used as a level or as a mute. A mute on a
// line that only has a volume is emulated: muting sets the minimum and
// unmuting restores the remembered volume (never the minimum itself).
class VorlixMixerControl : public MixerAudioChangeListener {
public:
    enum Kind : int {
        KIND_LEVEL = 0,
        KIND_MUTE = 1,
    };

    // Registers with the mixer (referenced) until destruction.
    VorlixMixerControl(const char* name, MixerControlOwner* owner, MixerLControl* control, int kind,
                       MixerAudio* mixer);
    ~VorlixMixerControl() override;

    // False for a control unsuited to the kind (logged).
    bool init();
    bool setValue(int value);
    // The value, or -1 (no control, unknown kind).
    int getValue();
    // The owner hears of changes of this object's control.
    void onMixerChange(MixerLControl* control);
    void onMixerChanged(MixerAudio* mixer) override;

    const UniStr& getName() const { return m_name; }
    int getKind() const { return m_kind; }
    MixerLControl* getControl() const { return m_control; }
    int getMinimum() const { return m_minimum; }
    int getMaximum() const { return m_maximum; }
    int getSteps() const { return m_steps; }
    bool isEmulatedMute() const { return m_emulatedMute; }

private:
    UniStr m_name;
    MixerControlOwner* m_owner;
    MixerLControl* m_control;
    int m_kind;
    UniRef<MixerAudio> m_mixer;
    UniLogger* m_logger;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_steps = 0;
    bool m_emulatedMute = false;
    int m_volume = 0;
};
