#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/containers/UniVector.h"
#include "net/sockets/NetInterface.h"

// The interfaces in the order added; owns its entries.
class NetInterfaceArray : public ReferencedObject {
public:
    explicit NetInterfaceArray(int capacity = 4);
    ~NetInterfaceArray() override;
    NetInterfaceArray(const NetInterfaceArray&) = delete;
    NetInterfaceArray& operator=(const NetInterfaceArray&) = delete;

    void add(int32_t kind, int32_t preference, int32_t active);
    int getCount() const;
    // Null when out of range.
    NetInterface* get(int index) const;

private:
    UniVector m_items;  // of NetInterface*
};
