/*
 * Keeps a header's fields in one vector, in insertion order, guarded by one mutex that each public
 * method holds for its own duration. The vector holds one reference per field: adding takes it,
 * removing and the destructor give it back, and each getter that hands out a field adds a
 * reference the caller must release. Lookups by type go through findLocked, which expects the lock
 * to be held already.
 */
#include "base/config/UniHeader.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/strings/UniStrBuf.h"
#include "base/containers/UniVector.h"

UniHeader::UniHeader() { m_fields.reserve(32); }

UniHeader::~UniHeader() {
    for (UniHeaderField* f : m_fields) f->release();
}

bool UniHeader::addField(UniHeaderField* field) {
    if (!field) {
        std::printf("PANIC: UniHeader::addField(): Adding NULL field.\n");
        return false;
    }
    UniMutexLock guard(m_mutex);
    // Appending is insertion at the current size, done while the lock is held so the size cannot
    // change before the inner call takes the lock again.
    return addField(static_cast<int>(m_fields.size()), field);
}

bool UniHeader::addField(int index, UniHeaderField* field) {
    if (!field) {
        std::printf("PANIC: UniHeader::addField(): Adding NULL field.\n");
        return false;
    }
    UniMutexLock guard(m_mutex);
    // An index equal to the size appends: with 3 fields, 0..3 are accepted and 4 is refused.
    if (index < 0 || index > static_cast<int>(m_fields.size())) {
        std::printf("PANIC: UniHeader::addField(): Fields vector addElemnt() failed.\n");
        return false;
    }
    // The reference is taken first and given back if the insert throws, so a failed add leaves the
    // field's count as it was.
    field->addRef();
    try {
        m_fields.insert(m_fields.begin() + index, field);
    } catch (const std::bad_alloc&) {
        std::printf("PANIC: UniHeader::addField(): Fields vector addElemnt() failed.\n");
        field->release();
        return false;
    }
    return true;
}

int UniHeader::findLocked(int type, int from) const {
    // Caller holds m_mutex. A negative start is treated as 0, and a start past the end yields -1.
    if (from < 0) from = 0;
    for (size_t i = static_cast<size_t>(from); i < m_fields.size(); ++i)
        if (m_fields[i]->getType() == type) return static_cast<int>(i);
    return -1;
}

bool UniHeader::removeField(int type, int from) {
    UniHeaderField* gone = nullptr;
    {
        UniMutexLock guard(m_mutex);
        int i = findLocked(type, from);
        if (i < 0) return false;
        gone = m_fields[static_cast<size_t>(i)];
        m_fields.erase(m_fields.begin() + i);
    }
    // Released only after the lock scope closes, so whatever the last release does runs outside
    // the list lock.
    gone->release();
    return true;
}

bool UniHeader::removeField(UniHeaderField* field) {
    {
        UniMutexLock guard(m_mutex);
        auto it = std::find(m_fields.begin(), m_fields.end(), field);
        // A null pointer is never stored, so it reports false like any field not in the list.
        if (!field || it == m_fields.end()) return false;
        m_fields.erase(it);
    }
    field->release();
    return true;
}

UniHeaderField* UniHeader::getField(int type, int from) {
    UniMutexLock guard(m_mutex);
    int i = findLocked(type, from);
    if (i < 0) return nullptr;
    UniHeaderField* f = m_fields[static_cast<size_t>(i)];
    // The reference is added while the lock is still held, so a concurrent removeField cannot drop
    // the last one between lookup and return.
    f->addRef();
    return f;
}

UniVector* UniHeader::getFields(int type) {
    auto* out = new UniVector(false, 4);
    UniMutexLock guard(m_mutex);
    for (UniHeaderField* f : m_fields) {
        if (type != 0 && f->getType() != type) continue;
        // A reference is added only for elements the vector accepted, keeping exactly one per
        // stored pointer.
        if (out->addElement(f)) f->addRef();
    }
    return out;
}

int UniHeader::getFieldCount() {
    UniMutexLock guard(m_mutex);
    return static_cast<int>(m_fields.size());
}

UniHeaderField* UniHeader::getFieldAt(int index) {
    UniMutexLock guard(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_fields.size())) return nullptr;
    UniHeaderField* f = m_fields[static_cast<size_t>(index)];
    f->addRef();
    return f;
}

int UniHeader::findField(int type, int from) {
    UniMutexLock guard(m_mutex);
    return findLocked(type, from);
}

bool UniHeader::hasField(int type) { return findField(type, 0) != -1; }

int UniHeader::countFields(int type) {
    UniMutexLock guard(m_mutex);
    int n = 0;
    for (UniHeaderField* f : m_fields)
        if (f->getType() == type) ++n;
    return n;
}

UniStr UniHeader::toString(int form) {
    UniStrBuf out;
    UniMutexLock guard(m_mutex);
    for (UniHeaderField* f : m_fields) {
        out.append(f->toString(form));
        out.append("\r\n", 2);
    }
    return UniStr(out);
}
