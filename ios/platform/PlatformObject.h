#pragma once

#include <string>

// Base of the objects that travel in notifications and stand for the
// phone's classes: callers compare the class name ("UINavigationController",
// "LineModel") the way the phone's code asks an object for its class.
class PlatformObject {
public:
    explicit PlatformObject(std::string className) : m_className(std::move(className)) {}
    virtual ~PlatformObject() = default;

    const std::string& className() const { return m_className; }
    bool isKindOfClass(const std::string& name) const { return m_className == name; }

private:
    std::string m_className;
};
