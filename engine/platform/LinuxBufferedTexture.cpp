/*
 * Passes pictures from a producing thread to a drawing thread through a three-slot ring. One mutex
 * guards the slot pointers and the index steps, and each slot holds a retained reference.
 */
#include "engine/platform/LinuxBufferedTexture.h"

bool LinuxBufferedTexture::hasImage(UniImgBuffer* image) {
    if (!image) return false;
    // The producer resizes the picture under its lock, on another thread
    // than the one handing a picture over (a slide replacing the camera).
    UniLockGuard<UniImgBuffer> g(image);
    return image->getWidth() >= 1 && image->getHeight() >= 1;
}

void LinuxBufferedTexture::setImgBuffer(UniImgBuffer* image) {
    std::lock_guard<std::mutex> g(m_slotLock);
    const int next = (m_writeIndex.load() + 1) % kSlots;
    const int read = m_readIndex.load();
    // Until the read slot holds a non-empty picture, the write index stays put, so early pictures
    // keep overwriting slot 0.
    if (next != read && hasImage(m_slots[static_cast<size_t>(read)].get())) m_writeIndex = next;
    m_slots[static_cast<size_t>(m_writeIndex.load())] = uniRetain(image);
    m_setCount.fetch_add(1);
}

UniRef<UniImgBuffer> LinuxBufferedTexture::bind() {
    std::lock_guard<std::mutex> g(m_slotLock);
    const int read = m_readIndex.load();
    const int next = (read + 1) % kSlots;
    UniRef<UniImgBuffer> drawn = m_slots[static_cast<size_t>(read)];
    const int write = m_writeIndex.load();
    // With read 0 and write 2, read steps to 1. With write 1, read stays at 0, because stepping
    // would reach the slot being filled.
    if (read != write && next != write) m_readIndex = next;
    return drawn;
}

UniRef<UniImgBuffer> LinuxBufferedTexture::getSlotImage(int slot) const {
    if (slot < 0 || slot >= kSlots) return nullptr;
    std::lock_guard<std::mutex> g(m_slotLock);
    return m_slots[static_cast<size_t>(slot)];
}
