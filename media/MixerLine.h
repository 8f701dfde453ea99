#pragma once

#include "media/MixerAudio.h"
#include "media/MixerLControl.h"

// One line of an audio mixer as the platform describes it: a destination
// (the recording or playback control line) or a source feeding one (the
// microphone, the wave output), with the controls it carries. A control
// kind the line has may still fail to be read: hasControl and getControl
// answer separately, so the set-up can tell "none" from "unreadable".
class MixerLine : public MixerAudioElement {
public:
    enum Type : int {
        TYPE_OTHER = 0,
        TYPE_RECORD_CONTROL = 1,
        TYPE_MIC = 2,
        TYPE_PLAY_CONTROL = 3,
        TYPE_WAVE_OUT = 4,
    };
    enum ControlKind : int {
        CONTROL_MUTE = 0,
        CONTROL_VOLUME = 1,
        CONTROL_BOOST = 2,
        CONTROL_MUX = 3,
    };

    virtual int getLineType() = 0;
    virtual bool hasControl(int kind) = 0;
    // The control of the kind (owned by the mixer), or null when it cannot
    // be read.
    virtual MixerLControl* getControl(int kind) = 0;
    // The source line of the type that feeds this line, or null.
    virtual MixerLine* getSource(int type) = 0;
    // Makes source the active input of this line's multiplexer.
    virtual bool selectSource(MixerLine* source) = 0;
};
