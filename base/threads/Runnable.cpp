/*
 * Stores the stop flag with release order, pairing with isStopRequested's acquire load.
 */
#include "base/threads/Runnable.h"

Runnable::~Runnable() = default;

void Runnable::setStopRequested(bool stop)
{
    m_stopRequested.store(stop, std::memory_order_release);
}
