#pragma once

#include <string>

#include "ios/platform/PlatformObject.h"

// Objects that travel as a notification's object where the phone sends a
// text or a line of an embedding application. Receivers tell them apart by
// their class names, as the phone's code does.

// A text. The class name is one of the phone's string class names.
class TextObject : public PlatformObject {
public:
    explicit TextObject(std::string text, std::string className = "__NSCFString")
        : PlatformObject(std::move(className)), m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }

    // Whether className names a text object.
    static bool isTextClass(const std::string& className) {
        return className == "NSCFString" || className == "__NSCFConstantString" || className == "__NSCFString";
    }

private:
    std::string m_text;
};

// An embedding application's call line, as the in-call screen asks it.
class LineModel : public PlatformObject {
public:
    LineModel() : PlatformObject("LineModel") {}
    virtual bool isConnected() const = 0;
};
