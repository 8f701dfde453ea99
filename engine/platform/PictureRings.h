#pragma once

class UniImgBuffer;

// The main screen's composer as the video routing sees it: three rings of
// pictures (local camera, remote video, received presentation) that the
// capture threads fill directly and the screen draws from. Each platform's
// main composer implements it, so the routing does not need to know which
// platform drew the screen.
class PictureRings {
public:
    enum Ring { kLocal, kRemote, kPresentation };

    // Any thread; the caller holds a reference on the composer and the
    // picture's writers take its lock.
    virtual void setRingImage(Ring ring, UniImgBuffer* image) = 0;

protected:
    ~PictureRings() = default;
};
