#pragma once

#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

// A name and value pair of SNMP over HTTP, used for reads and for trap
// variables.
class SNMPElement {
public:
    explicit SNMPElement(const UniStrAbstract& name) : name(name) {}
    SNMPElement(const UniStrAbstract& name, const UniStrAbstract& value) : name(name), value(value) {}
    SNMPElement(const SNMPElement& other) = default;
    SNMPElement& operator=(const SNMPElement& other) = default;
    virtual ~SNMPElement() = default;

    // name="..." value="..."
    UniStr toString() const;

    UniStr name;
    UniStr value;
};

// A trap for the SNMP agent: enterprise and trap names and the variables in
// the order added (the message keeps its own copies).
class TrapMessage : public ReferencedObject {
public:
    TrapMessage(const UniStrAbstract& enterpriseName, const UniStrAbstract& trapName)
        : m_enterpriseName(enterpriseName), m_trapName(trapName) {}

    bool addElement(const SNMPElement& element);
    int getElementCount() const { return static_cast<int>(m_elements.size()); }
    // Null when out of range.
    const SNMPElement* getElement(int index) const;
    const UniStr& getEnterpriseName() const { return m_enterpriseName; }
    const UniStr& getTrapName() const { return m_trapName; }
    // enterpriseName="..." trapName="..." [[name="..." value="..."]...]
    UniStr toString() const;

private:
    UniStr m_enterpriseName;
    UniStr m_trapName;
    std::vector<SNMPElement> m_elements;
};
