/*
 * Renders SNMP elements and traps as quoted text and keeps a trap's variables in a vector, storing
 * a copy of each element added.
 */
#include "net/snmp/SnmpElement.h"

#include <string>

UniStr SNMPElement::toString() const {
    std::string s;
    // The extra 20 bytes cover the fixed text around the two strings, which is 16 characters.
    s.reserve(static_cast<size_t>(name.length() + value.length()) + 20);
    s.append("name=\"").append(name.view()).append("\" value=\"").append(value.view()).append("\"");
    return UniStr(std::string_view(s));
}

bool TrapMessage::addElement(const SNMPElement& element) {
    m_elements.push_back(element);
    return true;
}

const SNMPElement* TrapMessage::getElement(int index) const {
    // Negative or past-the-end indexes give null rather than reaching into the vector.
    if (index < 0 || index >= getElementCount()) return nullptr;
    return &m_elements[static_cast<size_t>(index)];
}

UniStr TrapMessage::toString() const {
    std::string s;
    s.append("enterpriseName=\"").append(m_enterpriseName.view());
    s.append("\" trapName=\"").append(m_trapName.view()).append("\"");
    if (!m_elements.empty()) {
        s.append(" [");
        for (const SNMPElement& e : m_elements) s.append("[").append(e.toString().view()).append("]");
        s.append("]");
    }
    return UniStr(std::string_view(s));
}
