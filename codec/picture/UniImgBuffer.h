#pragma once

#include "base/containers/UniBuffer.h"
#include "base/threads/UniLockable.h"

// A picture in a byte block that only grows: the video engine reuses one per
// input slot and calls setFormat for each new picture. Writers of a shared
// picture hold its lock while filling it, readers while copying it.
class UniImgBuffer : public UniBuffer, public UniLockableImpl {
public:
    // Block of capacity bytes; width, height, format and length 0.
    explicit UniImgBuffer(int capacity = 0);
    // Block of exactly the frame size (none for compressed formats).
    UniImgBuffer(int width, int height, int format);
    ~UniImgBuffer() override;

    // Stores the size, recomputes the picture length and grows the block
    // (keeping its bytes) when too small; false when it cannot grow, with
    // the new width and height already stored.
    bool setSize(int width, int height);
    bool setFormat(int width, int height, int format);

    // New buffer (one reference, the caller's) with the same picture.
    virtual UniImgBuffer* clone() const;
    // Takes other's size, format and scale and copies its picture bytes.
    bool copyFrom(const UniImgBuffer& other);
    // Exchanges the two pictures (blocks, sizes, formats and scales)
    // without copying a byte. The caller holds both locks where shared.
    void swapPicture(UniImgBuffer& other) noexcept;

    int getWidth() const noexcept { return m_width; }
    int getHeight() const noexcept { return m_height; }
    int getFormat() const noexcept { return m_format; }
    // Frame size of the current width, height and format (-1: none).
    int getLength() const noexcept { return m_length; }
    double getScale() const noexcept { return m_scale; }
    void setScale(double s) noexcept { m_scale = s; }

private:
    int m_width = 0;
    int m_height = 0;
    int m_format = 0;
    int m_length = 0;
    double m_scale = 1.0;
};
