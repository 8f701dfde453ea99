#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "base/core/UniRef.h"
#include "codec/picture/UniImgBuffer.h"

// A ring of three picture slots between the thread that produces pictures
// and the one that draws them. The producer moves on only into a slot that
// is not being drawn, and only once the drawn slot holds a picture;
// otherwise it overwrites the slot it is on. The drawing side trails the
// producer, so after the first picture it never reads the slot being filled.
// Each slot keeps a reference on its picture (the producer's buffer, which
// it rewrites under the picture's lock).
class LinuxBufferedTexture {
public:
    static constexpr int kSlots = 3;

    // Producing side.
    void setImgBuffer(UniImgBuffer* image);
    // Drawing side: the picture of the slot drawn now (null when empty);
    // advances the read slot behind the producer.
    UniRef<UniImgBuffer> bind();

    int getReadIndex() const { return m_readIndex.load(); }
    int getWriteIndex() const { return m_writeIndex.load(); }
    // Pictures handed over so far.
    int getSetCount() const { return m_setCount.load(); }
    // The picture of a slot, or null.
    UniRef<UniImgBuffer> getSlotImage(int slot) const;

private:
    // Under the slot lock; takes the picture's lock.
    static bool hasImage(UniImgBuffer* image);

    mutable std::mutex m_slotLock;  // the slot pointers only
    std::array<UniRef<UniImgBuffer>, kSlots> m_slots;
    std::atomic<int> m_readIndex{0};
    std::atomic<int> m_writeIndex{0};
    std::atomic<int> m_setCount{0};
};
