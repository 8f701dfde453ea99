#pragma once

#include <array>
#include <atomic>

class UniImgBuffer;

// A ring of Count texture slots between the engine thread that produces
// pictures and the main thread that draws them. The producer moves on only
// into a slot that is not being drawn, and only once the drawn slot holds a
// picture; otherwise it overwrites the slot it is on. The drawing side
// trails the producer and uploads the next slot one frame before drawing it.
// Each index is written by one side only and read by the other: atomics
// with release and acquire; the picture's own lock guards its bytes.
//
// Slot needs setImage, hasImage, uploadPending and bindForDraw.
template <typename Slot, int Count>
class BufferedTexture {
public:
    static constexpr int kSlots = Count;

    BufferedTexture() = default;
    BufferedTexture(const BufferedTexture&) = delete;
    BufferedTexture& operator=(const BufferedTexture&) = delete;
    virtual ~BufferedTexture() = default;  // slots go last first

    // Producing side (an engine thread).
    void setImgBuffer(UniImgBuffer* image) {
        const int write = m_writeIndex.load(std::memory_order_relaxed);
        const int read = m_readIndex.load(std::memory_order_acquire);
        const int next = (write + 1) % Count;
        int target = write;
        if (next != read && m_slots[static_cast<size_t>(read)].hasImage()) {
            target = next;
            m_writeIndex.store(target, std::memory_order_release);
        }
        m_slots[static_cast<size_t>(target)].setImage(image);
    }

    // Drawing side (main thread, the texture program current).
    void bind() {
        const int read = m_readIndex.load(std::memory_order_relaxed);
        const int next = (read + 1) % Count;
        Slot& ahead = m_slots[static_cast<size_t>(next)];
        if (ahead.hasImage()) ahead.uploadPending();
        m_slots[static_cast<size_t>(read)].bindForDraw();
        const int write = m_writeIndex.load(std::memory_order_acquire);
        if (read != write && next != write) m_readIndex.store(next, std::memory_order_release);
    }

    // Both indices back to the first slot, when the slots were made again
    // (main thread, no picture being handed over).
    void resetIndices() {
        m_readIndex.store(0, std::memory_order_release);
        m_writeIndex.store(0, std::memory_order_release);
    }

    int readIndex() const { return m_readIndex.load(std::memory_order_acquire); }
    int writeIndex() const { return m_writeIndex.load(std::memory_order_acquire); }
    Slot& slot(int i) { return m_slots[static_cast<size_t>(i)]; }
    const Slot& slot(int i) const { return m_slots[static_cast<size_t>(i)]; }
    // The slot drawn now.
    Slot& current() { return slot(readIndex()); }

private:
    std::array<Slot, Count> m_slots;
    std::atomic<int> m_readIndex{0};
    std::atomic<int> m_writeIndex{0};
};
