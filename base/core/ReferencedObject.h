#pragma once

#include <atomic>
#include <cstdint>

// Intrusive reference count. The creator owns the first reference; the
// release that brings the count to zero runs onFinalRelease and deletes.
class ReferencedObject {
public:
    ReferencedObject() noexcept : m_refCount(1) {}
    // A copy is a new object with its own single reference.
    ReferencedObject(const ReferencedObject&) noexcept : m_refCount(1) {}
    ReferencedObject& operator=(const ReferencedObject&) noexcept { return *this; }

    // Both return the new count.
    virtual int addRef();
    virtual int release();

    virtual ~ReferencedObject();

    // Snapshot only; another thread may change it at once.
    int getRefCount() const noexcept { return m_refCount.load(std::memory_order_acquire); }

protected:
    // Runs in the thread that made the last release, just before deletion.
    virtual void onFinalRelease();

    // For subclasses that manage their own lifetime in an overridden release.
    int decRef() noexcept { return m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<int32_t> m_refCount;
};
