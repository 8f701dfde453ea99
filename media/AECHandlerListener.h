#pragma once

// What an echo canceller asks of the owner of the audio devices: their
// levels. The media manager implements it; no canceller of this system
// calls it, since the platform's audio unit cancels echo itself.
class AECHandlerListener {
public:
    virtual ~AECHandlerListener() = default;

    virtual void setPlaybackLevel(int percent) = 0;
    virtual void setCaptureLevel(int percent) = 0;
    // Within the gain control's range.
    virtual void setCaptureGain(int value) = 0;
    virtual int getPlaybackLevel() = 0;
    virtual int getCaptureLevel() = 0;
    virtual int getCaptureGain() = 0;
};
