#pragma once

#include <cstdint>
#include <vector>

#include "base/containers/UniRecord.h"
#include "base/core/UniRef.h"
#include "base/containers/UniTable.h"

class UniLogger;
class VorlixCore;

// One local application that could be shared as a presentation source:
// field 0 "name", 1 "id" (the window identifier as a decimal number),
// 2 "process", 3 "title", 4 "fullscreen" (a number).
class ApplicationListEntry : public UniRecordInt {
public:
    static constexpr int kFieldCount = 5;

    ApplicationListEntry(const UniStrAbstract& name, const UniStrAbstract& id);

    int getFieldCount() const override { return kFieldCount; }
    UniStr getValueAt(int column) const override;
    UniStr getFieldName(int column) const override;
    bool setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool hasField(const UniStrAbstract& name) const override { return getFieldIndex(name) >= 0; }
    int getFieldIndex(const UniStrAbstract& name) const override;
    int compare(int column, const UniRecord& other) const override;
    UniRecord* clone() const override;

private:
    UniStr m_values[kFieldCount];
};

// Told when the list is rebuilt: phase 1 when a rebuild begins, 2 when it
// has ended (with the table lock held).
class ApplicationListListener {
public:
    virtual ~ApplicationListListener() = default;
    virtual void onApplicationListChange(int phase) = 0;
};

// The table of shareable applications, kept sorted by "name" (equal names
// keep their enumeration order). The core creates it on demand and
// refreshes it on its "Refresh App List" timer. This platform has no
// enumeration of shareable applications, so a rebuild leaves it empty.
class ApplicationList : public UniTableInt {
public:
    // Rebuilds the list once.
    explicit ApplicationList(VorlixCore* core);

    // Replaces the entries by a fresh enumeration; 0.
    int rebuild();
    // rebuild, then, unless the core is shutting down, tells the
    // application that the list changed; 0.
    int refresh();
    // None attached by the engine; not owned.
    void setListener(ApplicationListListener* listener);

protected:
    ~ApplicationList() override;
    // The platform's shareable applications in its order; none here.
    virtual void enumerate(std::vector<UniRef<ApplicationListEntry>>& out);

private:
    VorlixCore* m_core;
    UniLogger* m_logger;
    ApplicationListListener* m_listener = nullptr;
};
