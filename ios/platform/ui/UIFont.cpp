/*
 * Maps a font name to an installed family and a weight when constructed, then selects that face
 * into cairo contexts and reads text and font extents from them. Measuring uses a 1×1 scratch
 * context per thread, so no drawing surface is needed. The condensed family is looked up through
 * fontconfig once and cached for the process. The file also exports the leak checker's default
 * suppressions and options.
 */
#include "ios/platform/ui/UIFont.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>

namespace {

constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kMono = "DejaVu Sans Mono";
constexpr const char* kSerif = "DejaVu Serif";

// rfind from position 0 only matches at the start: "Times New Roman" starts with "Times", "New
// Times" does not.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether fontconfig has a face of the family itself, not a substitute.
bool installed(const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern) return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Fontconfig returns its best match even when it substitutes another family, so the match's
    // family names are compared case-insensitively, index by index, until one equals the request
    // or they run out.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    bool found = false;
    FcChar8* name = nullptr;
    for (int i = 0; match && !found && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        found = strcasecmp(reinterpret_cast<const char*>(name), family) == 0;
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

// The stand-in of a condensed display face: as narrow as the machine has.
const std::string& condensedFamily() {
    // Computed on the first condensed font and kept for the process; the first installed family in
    // the list wins, else DejaVu Sans.
    static const std::string family = [] {
        for (const char* f : {"Bebas Neue", "DejaVu Sans Condensed"})
            if (installed(f)) return std::string(f);
        return std::string(kSans);
    }();
    return family;
}

// A scratch context for measuring: text extents need one, not a surface
// of any size.
cairo_t* measuringContext() {
    // Each thread gets its own context, created at its first measurement and destroyed at thread
    // exit.
    thread_local struct Scratch {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~Scratch() {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    } scratch;
    return scratch.cr;
}

}  // namespace

// Fontconfig keeps its configuration and font sets for the life of the
// process on purpose; the leak checker must not count them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    // The leak checker reads this string at start-up; the rule hides leaks whose stack passes
    // through libfontconfig.so.
    return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    // Keeps the report from listing which suppressions matched.
    return "print_suppressions=0";
}

UIFont::UIFont(std::string name, double pointSize) : m_name(std::move(name)), m_pointSize(pointSize) {
    // Checks run in order: "Times-Condensed" maps to the serif family before the condensed test,
    // and "Courier-Bold" maps to the mono family with the bold flag set below.
    if (startsWith(m_name, "Courier"))
        m_family = kMono;
    else if (startsWith(m_name, "Times") || startsWith(m_name, "Georgia"))
        m_family = kSerif;
    else if (startsWith(m_name, "LeagueGothic") || m_name.find("Condensed") != std::string::npos)
        m_family = condensedFamily();
    else
        m_family = kSans;
    // Bold is any name containing "Bold", so ".SystemFont-Bold" and "Helvetica-Bold" both select
    // the bold weight.
    m_bold = m_name.find("Bold") != std::string::npos;
}

UIFont UIFont::systemFontOfSize(double pointSize) { return UIFont(".SystemFont", pointSize); }

UIFont UIFont::boldSystemFontOfSize(double pointSize) { return UIFont(".SystemFont-Bold", pointSize); }

void UIFont::selectInto(cairo_t* cr) const {
    cairo_select_font_face(cr, m_family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           m_bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, m_pointSize);
}

double UIFont::widthOfText(const std::string& text) const {
    // An empty string gives 0 without touching cairo.
    if (text.empty()) return 0;
    cairo_t* cr = measuringContext();
    selectInto(cr);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // The advance, not the ink width, so trailing spaces add to the result.
    return e.x_advance;
}

double UIFont::ascender() const {
    cairo_t* cr = measuringContext();
    selectInto(cr);
    cairo_font_extents_t e;
    cairo_font_extents(cr, &e);
    return e.ascent;
}

double UIFont::descender() const {
    cairo_t* cr = measuringContext();
    selectInto(cr);
    cairo_font_extents_t e;
    cairo_font_extents(cr, &e);
    // Cairo gives descent as a positive distance below the baseline.
    return e.descent;
}
