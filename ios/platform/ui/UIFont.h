#pragma once

#include <memory>
#include <string>

typedef struct _cairo cairo_t;

// A font by name and size in points. Names of the phone's faces map to the
// faces of this system: "Helvetica" and the system font to DejaVu Sans, a
// "-Bold" name and the bold system font to its bold weight, "Courier" to
// DejaVu Sans Mono; a condensed display face ("LeagueGothic", a name with
// "Condensed") to the first installed of Bebas Neue and DejaVu Sans
// Condensed, so that its texts keep their width; any other name to DejaVu
// Sans.
class UIFont {
public:
    UIFont(std::string name, double pointSize);

    static UIFont fontWithName(const std::string& name, double pointSize) { return UIFont(name, pointSize); }
    static UIFont systemFontOfSize(double pointSize);
    static UIFont boldSystemFontOfSize(double pointSize);

    const std::string& fontName() const { return m_name; }
    double pointSize() const { return m_pointSize; }
    UIFont fontWithSize(double pointSize) const { return UIFont(m_name, pointSize); }

    // The system face behind the name.
    const std::string& family() const { return m_family; }
    bool isBold() const { return m_bold; }

    // Selects the face and size (in the context's current units) into cr.
    void selectInto(cairo_t* cr) const;
    // The advance width of text in points.
    double widthOfText(const std::string& text) const;
    // Ascent and descent of the face at this size, in points.
    double ascender() const;
    double descender() const;

    bool operator==(const UIFont& other) const { return m_name == other.m_name && m_pointSize == other.m_pointSize; }

private:
    std::string m_name;
    double m_pointSize;
    std::string m_family;
    bool m_bold = false;
};
