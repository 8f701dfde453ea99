#pragma once

#include <initializer_list>
#include <mutex>

#include "base/containers/UniStrArray.h"

// The stored device list of an enumerator whose devices are fixed names:
// a refresh appends each name not listed yet.
class FixedDeviceList {
public:
    UniStrArray refresh(std::initializer_list<const char*> names) {
        std::lock_guard lock(m_mutex);
        for (const char* n : names)
            if (!m_list.contains(n))
                m_list.add(n);
        return m_list;
    }
    // The first name, empty for an empty list.
    UniStr first() {
        std::lock_guard lock(m_mutex);
        return m_list.size() > 0 ? m_list.get(0) : UniStr("");
    }
    // False when index is out of the list.
    bool get(int index, UniStr& name) {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= m_list.size())
            return false;
        name = m_list.get(index);
        return true;
    }
    int size() {
        std::lock_guard lock(m_mutex);
        return m_list.size();
    }

private:
    std::mutex m_mutex;
    UniStrArray m_list;
};
