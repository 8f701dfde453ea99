#pragma once

#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/config/UniHeaderField.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

class UniVector;

// Ordered list of header fields, one reference held on each; the insertion
// order is the print order. Each operation locks the list by itself, so a
// sequence of calls (find, then get) is not atomic.
class UniHeader : public ReferencedObject {
public:
    UniHeader();
    ~UniHeader() override;

    UniHeader(const UniHeader&) = delete;
    UniHeader& operator=(const UniHeader&) = delete;

    // Takes a reference on success; null is refused.
    virtual bool addField(UniHeaderField* field);
    // index 0..count.
    virtual bool addField(int index, UniHeaderField* field);
    // The first field of the type at or after from.
    virtual bool removeField(int type, int from);
    // That very field.
    virtual bool removeField(UniHeaderField* field);
    // With a reference for the caller; null when none.
    virtual UniHeaderField* getField(int type, int from = 0);
    // New vector (the caller deletes it) of every field of the type, each
    // with a reference for the caller; type 0 selects all fields.
    virtual UniVector* getFields(int type);
    virtual int getFieldCount();
    // With a reference for the caller; null when out of range.
    virtual UniHeaderField* getFieldAt(int index);
    virtual int findField(int type, int from = 0);
    virtual bool hasField(int type);
    virtual int countFields(int type);

    // Each field's toString(form) followed by CR LF.
    UniStr toString(int form);

private:
    int findLocked(int type, int from) const;

    UniMutex m_mutex;
    std::vector<UniHeaderField*> m_fields;
};
