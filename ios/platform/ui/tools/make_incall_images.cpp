// Draws the in-call buttons' images: 50 x 50 points, white marks on a
// transparent ground (the button's own background colour shows through),
// as name.png (scale 1) and name@2x.png (scale 2).
// Usage: vorlix_make_incall_images <folder>
#include <cairo.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Side of every image in points; each painter draws in 0 to 50 coordinates with the centre at 25,
// and write() scales that to 50 or 100 pixels.
constexpr double kSize = 50;

// Each image gets a fresh cairo context whose source starts out black, so every painter picks its
// colour itself.
void white(cairo_t* cr) { cairo_set_source_rgba(cr, 1, 1, 1, 1); }
void red(cairo_t* cr) { cairo_set_source_rgba(cr, 0.86, 0.13, 0.13, 1); }

// Centres the drawn ink rather than the advance box. The extents give the glyph's size and its
// offset from the pen (the bearing), so the pen goes to the centre minus half the size minus the
// bearing. For ink 16 wide with x_bearing 1, the pen starts at 25 - 8 - 1 = 16. y_bearing is
// negative for ink above the baseline, which moves the pen down.
void centredText(cairo_t* cr, const char* text, double size) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, kSize / 2 - e.width / 2 - e.x_bearing, kSize / 2 - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, text);
}

// A filled triangle pointing along angle (0: right), centred.
void arrow(cairo_t* cr, double angle, double cx = kSize / 2, double cy = kSize / 2, double r = 14) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, angle);
    // The tip sits r ahead of the centre and the back edge 0.6r behind it, 0.85r to either side.
    // With the default r of 14 that puts the tip 14 out and makes the back edge 8.4 back and 23.8
    // tall. Because y grows downwards, a positive angle turns clockwise, so pi/2 points down.
    cairo_move_to(cr, r, 0);
    cairo_line_to(cr, -r * 0.6, -r * 0.85);
    cairo_line_to(cr, -r * 0.6, r * 0.85);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

void slash(cairo_t* cr) {
    red(cr);
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 10, 40);
    cairo_line_to(cr, 40, 10);
    cairo_stroke(cr);
}

// Uses whatever source the caller set. The bar is 2r long, and the upright is added only for plus.
void plusMinus(cairo_t* cr, bool plus, double cx, double cy, double r) {
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, cx - r, cy);
    cairo_line_to(cr, cx + r, cy);
    if (plus) {
        cairo_move_to(cr, cx, cy - r);
        cairo_line_to(cr, cx, cy + r);
    }
    cairo_stroke(cr);
}

void microphone(cairo_t* cr) {
    white(cr);
    // The upper half circle round (25,17) and the lower one round (25,26), joined by cairo's
    // connecting lines, close into a capsule 12 wide from y 11 to y 32.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 25, 17, 6, M_PI, 2 * M_PI);
    cairo_arc(cr, 25, 26, 6, 0, M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2.5);
    // The fill emptied the path, so this arc starts on its own: a U of radius 10 under the
    // capsule, ending at (25,36) where the stem begins.
    cairo_arc(cr, 25, 26, 10, 0, M_PI);
    cairo_stroke(cr);
    cairo_move_to(cr, 25, 36);
    cairo_line_to(cr, 25, 41);
    cairo_move_to(cr, 19, 41);
    cairo_line_to(cr, 31, 41);
    cairo_stroke(cr);
}

void camera(cairo_t* cr) {
    white(cr);
    cairo_rectangle(cr, 9, 17, 22, 16);
    cairo_fill(cr);
    cairo_move_to(cr, 31, 25);
    cairo_line_to(cr, 41, 18);
    cairo_line_to(cr, 41, 32);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void pictureInPicture(cairo_t* cr) {
    white(cr);
    cairo_set_line_width(cr, 2.5);
    cairo_rectangle(cr, 8, 12, 34, 26);
    cairo_stroke(cr);
    cairo_rectangle(cr, 26, 25, 13, 10);
    cairo_fill(cr);
}

void magnifier(cairo_t* cr, bool plus) {
    white(cr);
    cairo_set_line_width(cr, 3);
    cairo_arc(cr, 21, 21, 11, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 29, 29);
    cairo_line_to(cr, 40, 40);
    cairo_stroke(cr);
    // Switching back to butt caps keeps the plus or minus bars exactly 12 long; the handle's round
    // caps would add 1.5 at each end.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    plusMinus(cr, plus, 21, 21, 6);
}

void focus(cairo_t* cr, bool in) {
    white(cr);
    cairo_set_line_width(cr, 2.5);
    // The corners of a viewfinder.
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks the right side and bit 1 the bottom, and dx, dy point back inwards. For
        // i = 3 the corner runs from (32,40) to (40,40) to (40,32). All four corners go into one
        // path and one stroke.
        double x = (i & 1) ? 40 : 10, y = (i & 2) ? 40 : 10;
        double dx = (i & 1) ? -8 : 8, dy = (i & 2) ? -8 : 8;
        cairo_move_to(cr, x + dx, y);
        cairo_line_to(cr, x, y);
        cairo_line_to(cr, x, y + dy);
    }
    cairo_stroke(cr);
    // Focus in ends on a filled dot of radius 4; focus out ends on a ring of radius 9 drawn with
    // the same 2.5 line.
    cairo_arc(cr, 25, 25, in ? 4 : 9, 0, 2 * M_PI);
    if (in)
        cairo_fill(cr);
    else
        cairo_stroke(cr);
}

using Painter = std::function<void(cairo_t*)>;

// Each name is the file stem main writes to, so changing a name renames that file. The lambdas
// capture by value, so the list outlives this function.
std::vector<std::pair<std::string, Painter>> images() {
    std::vector<std::pair<std::string, Painter>> list;
    for (int d = 0; d <= 9; ++d) {
        // d runs from 0 to 9, so each digit is one character, and each lambda keeps its own copy
        // of it.
        std::string digit(1, static_cast<char>('0' + d));
        list.emplace_back("incall_" + digit, [digit](cairo_t* cr) {
            white(cr);
            centredText(cr, digit.c_str(), 28);
        });
    }
    list.emplace_back("incall_hash", [](cairo_t* cr) {
        white(cr);
        centredText(cr, "#", 28);
    });
    list.emplace_back("incall_asterisk", [](cairo_t* cr) {
        white(cr);
        centredText(cr, "*", 34);
    });
    const std::pair<const char*, double> arrows[] = {
        {"incall_dpad_arrow_left", M_PI}, {"incall_dpad_arrow_right", 0},
        {"incall_dpad_arrow_up", -M_PI / 2}, {"incall_dpad_arrow_down", M_PI / 2}};
    for (const auto& entry : arrows) {
        const double angle = entry.second;
        list.emplace_back(entry.first, [angle](cairo_t* cr) {
            white(cr);
            arrow(cr, angle);
        });
    }
    list.emplace_back("incall_dpad_focus_in", [](cairo_t* cr) { focus(cr, true); });
    list.emplace_back("incall_dpad_focus_out", [](cairo_t* cr) { focus(cr, false); });
    list.emplace_back("incall_dpad_zoom_in", [](cairo_t* cr) { magnifier(cr, true); });
    list.emplace_back("incall_dpad_zoom_out", [](cairo_t* cr) { magnifier(cr, false); });
    list.emplace_back("incall_drop", [](cairo_t* cr) {
        red(cr);
        cairo_arc(cr, 25, 25, 20, 0, 2 * M_PI);
        cairo_fill(cr);
        // A handset laid down.
        white(cr);
        cairo_set_line_width(cr, 6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 14, 27);
        cairo_curve_to(cr, 20, 19, 30, 19, 36, 27);
        cairo_stroke(cr);
    });
    list.emplace_back("incall_fecc", [](cairo_t* cr) {
        white(cr);
        cairo_arc(cr, 25, 25, 5, 0, 2 * M_PI);
        cairo_fill(cr);
        // Four arrows with r 6, each placed 15 from the centre along its own angle and pointing
        // the same way, so they face outwards. For example, i = 1 gives a = pi/2, a centre at
        // (25,40) and an arrow pointing down.
        for (int i = 0; i < 4; ++i) {
            double a = i * M_PI / 2;
            arrow(cr, a, 25 + 15 * std::cos(a), 25 + 15 * std::sin(a), 6);
        }
    });
    list.emplace_back("incall_keypad", [](cairo_t* cr) {
        white(cr);
        // A 3 by 4 grid of dots at x 15, 25, 35 and y 10 to 40. Each dot is filled on its own,
        // because arcs in one path would be joined by straight lines that the fill would also
        // paint.
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 3; ++col) {
                cairo_arc(cr, 15 + col * 10, 10 + row * 10, 3, 0, 2 * M_PI);
                cairo_fill(cr);
            }
    });
    list.emplace_back("incall_mic_on", [](cairo_t* cr) { microphone(cr); });
    list.emplace_back("incall_mic_off", [](cairo_t* cr) {
        microphone(cr);
        slash(cr);
    });
    list.emplace_back("incall_videoout_on", [](cairo_t* cr) { camera(cr); });
    list.emplace_back("incall_videoout_off", [](cairo_t* cr) {
        camera(cr);
        slash(cr);
    });
    list.emplace_back("incall_pip_on", [](cairo_t* cr) { pictureInPicture(cr); });
    list.emplace_back("incall_pip_off", [](cairo_t* cr) {
        pictureInPicture(cr);
        slash(cr);
    });
    list.emplace_back("incall_switch_h239", [](cairo_t* cr) {
        white(cr);
        cairo_set_line_width(cr, 2.5);
        cairo_rectangle(cr, 7, 9, 24, 18);
        cairo_stroke(cr);
        cairo_rectangle(cr, 19, 23, 24, 18);
        cairo_fill(cr);
        arrow(cr, 0, 38, 13, 5);
        arrow(cr, M_PI, 12, 37, 5);
    });
    return list;
}

bool write(const std::string& path, int scale, const Painter& paint) {
    // The pixel side is 50 at scale 1 and 100 at scale 2; cairo_scale lets the painter keep its
    // 50-point coordinates for both.
    int px = static_cast<int>(kSize) * scale;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, scale, scale);
    paint(cr);
    cairo_destroy(cr);
    // Write beside and rename, so a reader never sees half a file.
    std::string tmp = path + ".tmp";
    // The && runs the rename only after a complete PNG, so a failed write never replaces an image
    // already in the folder.
    bool ok = cairo_surface_write_to_png(s, tmp.c_str()) == CAIRO_STATUS_SUCCESS &&
              std::rename(tmp.c_str(), path.c_str()) == 0;
    cairo_surface_destroy(s);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

// Fontconfig keeps its caches until the process ends, on purpose.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    // When the program is built with LeakSanitizer, the sanitizer calls this hook for extra
    // suppression rules. The used attribute and default visibility keep the symbol present and
    // findable.
    return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    // Setting print_suppressions=0 stops the end-of-run report from listing the suppressions that
    // matched.
    return "print_suppressions=0";
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    // mkdir makes only the last level of the path. An existing folder (EEXIST) is accepted, so a
    // rerun overwrites the images in place.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(folder.c_str());
        return 1;
    }
    // The range-for keeps the temporary list alive for the whole loop. Each image is written at
    // scale 1 and then scale 2, and the first failure ends the run with 1, leaving earlier files
    // in place.
    for (auto& [name, paint] : images()) {
        if (!write(folder + "/" + name + ".png", 1, paint)) return 1;
        if (!write(folder + "/" + name + "@2x.png", 2, paint)) return 1;
    }
    return 0;
}
