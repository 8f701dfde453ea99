/*
 * Holds one contact field of the customisation: a name and three flags (required, read-only, copy
 * allowed). The constructor sets them all, and the setters change them without any checks.
 */
#pragma once

#include <string>

#include "ios/platform/PlatformObject.h"

// One contact field of the customisation: its name and editing rules.
class ConfigurationItem : public PlatformObject {
public:
    ConfigurationItem(std::string name, bool isRequired, bool isReadOnly, bool allowCopy)
        : PlatformObject("ConfigurationItem"),
          m_itemName(std::move(name)),
          m_isRequired(isRequired),
          m_isReadOnly(isReadOnly),
          m_allowCopy(allowCopy) {}

    const std::string& itemName() const { return m_itemName; }
    bool isRequired() const { return m_isRequired; }
    bool isReadOnly() const { return m_isReadOnly; }
    bool allowCopy() const { return m_allowCopy; }
    void setItemName(std::string name) { m_itemName = std::move(name); }
    void setIsRequired(bool b) { m_isRequired = b; }
    void setIsReadOnly(bool b) { m_isReadOnly = b; }
    void setAllowCopy(bool b) { m_allowCopy = b; }

private:
    std::string m_itemName;
    // CustomizationManager sets these flags from an Item's XML attributes, and a missing attribute
    // gives false.
    bool m_isRequired;
    bool m_isReadOnly;
    bool m_allowCopy;
};
