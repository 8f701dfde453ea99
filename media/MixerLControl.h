#pragma once

#include "base/threads/UniMutex.h"
#include "media/MixerAudio.h"

// One control of a mixer line as the platform describes it: a slider (a
// level within a range) or a switch (on/off). Readers and writers hold its
// lock so that a read-modify-write is never split by the platform's
// notification thread.
class MixerLControl : public MixerAudioElement {
public:
    enum Type : int {
        TYPE_OTHER = 0,
        TYPE_SLIDER = 1,
        TYPE_SWITCH = 2,
    };

    virtual int getType() = 0;
    // The range of a slider; negative when the platform does not say.
    virtual int getMinimum() = 0;
    virtual int getMaximum() = 0;
    virtual int getSteps() = 0;
    // A slider's level, or a switch's 0/1.
    virtual int getValue() = 0;
    virtual bool setValue(int value) = 0;

    UniMutex& getLock() { return m_lock; }

private:
    UniMutex m_lock;
};
