/*
 * Counts references atomically; the release that brings the count to zero calls onFinalRelease,
 * then deletes the object.
 */
#include "base/core/ReferencedObject.h"

int ReferencedObject::addRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int ReferencedObject::release()
{
    const int count = decRef();
    if (count != 0)
        return count;
    onFinalRelease();
    delete this;
    return 0;
}

ReferencedObject::~ReferencedObject() = default;

void ReferencedObject::onFinalRelease() {}
