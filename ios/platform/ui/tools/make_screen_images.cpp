// Draws the application screens' own pictures into <resource folder>/images:
// the background tiles, the stretchable button backgrounds, the toolbar and
// language-button icons and the four instruction pages. Everything is made
// from formulas, so a rerun writes the same pictures.
//
// PNGs come at scale 1 ("name.png") and 2 ("name@2x.png"); the instruction
// pages are JPEG at the size of a tablet screen in each orientation.
//
// Usage: make_screen_images <resource folder>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// jpeglib needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// Colour components run from 0 to 1, as cairo's source calls take them.
struct RGB {
    double r, g, b;
};

using Draw = std::function<void(cairo_t*, double w, double h)>;

// Four quarter arcs go clockwise from the top right, and cairo adds the straight sides between
// them. new_sub_path keeps the shape from joining a previous point. r must not exceed half of w or
// h.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Calls the same Draw twice, with w and h in points each time, so the @2x file has twice the
// pixels but the same layout. A failed scale 1 write returns before scale 2 is tried.
bool writePng(const std::string& dir, const std::string& name, int w, int h, const Draw& draw) {
    for (int scale : {1, 2}) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, scale, scale);
        draw(cr, w, h);
        cairo_destroy(cr);
        const std::string path = dir + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
        const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

bool writeJpeg(const std::string& path, int w, int h, const Draw& draw) {
    // Only one size is written, with no @2x. RGB24 stores each pixel as a native-endian 32-bit
    // word with red in bits 16 to 23 and an unused top byte; the loop below unpacks it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    draw(cr, w, h);
    cairo_destroy(cr);
    // Flushing makes all drawing reach pixel memory before the data is read directly.
    cairo_surface_flush(s);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        cairo_surface_destroy(s);
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality is 90; TRUE keeps the quantisation tables within baseline JPEG limits.
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        // Rows are addressed by the stride, which can be wider than 4 * w. A word of 0x00336699 is
        // written as the bytes 0x33, 0x66, 0x99.
        const uint32_t* px = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            row[x * 3] = (px[x] >> 16) & 0xff;
            row[x * 3 + 1] = (px[x] >> 8) & 0xff;
            row[x * 3 + 2] = px[x] & 0xff;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
    cairo_surface_destroy(s);
    return true;
}

// A tile for a pattern background: a plain colour with a faint diagonal
// weave, so repeats do not show seams.
Draw tile(RGB base, RGB line) {
    // Each line runs from (d,h) to (d+h,0), that is, along x + y = d + h. On a 64 tile, d goes
    // from -64 to 56 in steps of 8, giving x + y = 0, 8, ..., 120. Because 64 is a multiple of 8,
    // the lines carry on exactly into the next tile, and starting at -h covers the top left
    // corner.
    return [=](cairo_t* cr, double w, double h) {
        cairo_set_source_rgb(cr, base.r, base.g, base.b);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, line.r, line.g, line.b, 0.35);
        cairo_set_line_width(cr, 1);
        for (double d = -h; d < w; d += 8) {
            cairo_move_to(cr, d, h);
            cairo_line_to(cr, d + h, 0);
        }
        cairo_stroke(cr);
    };
}

// A stretchable button: rounded, lighter at the top, with a darker rim.
// The corners stay inside the 15-point caps the screens stretch it by.
Draw button(RGB c) {
    // The gradient lifts the top by 0.15 per channel, capped at 1; the middle is the colour itself
    // and the bottom is 0.8 of it. The rim is 0.5 of the colour. For btn-black's 0.1 that gives
    // 0.25, 0.1, 0.08 and a 0.05 rim.
    return [=](cairo_t* cr, double w, double h) {
        // The half-point inset puts the 1-point rim wholly inside the image at scale 1, instead of
        // half clipped at the edges.
        roundedRect(cr, 0.5, 0.5, w - 1, h - 1, 8);
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
        cairo_pattern_add_color_stop_rgb(g, 0, std::min(1.0, c.r + 0.15), std::min(1.0, c.g + 0.15),
                                         std::min(1.0, c.b + 0.15));
        cairo_pattern_add_color_stop_rgb(g, 0.5, c.r, c.g, c.b);
        cairo_pattern_add_color_stop_rgb(g, 1, c.r * 0.8, c.g * 0.8, c.b * 0.8);
        cairo_set_source(cr, g);
        // fill_preserve keeps the outline for the rim stroke. The gradient can be released once
        // set, since cairo holds its own reference.
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(g);
        cairo_set_source_rgb(cr, c.r * 0.5, c.g * 0.5, c.b * 0.5);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    };
}

void white(cairo_t* cr) { cairo_set_source_rgb(cr, 1, 1, 1); }

void keypadIcon(cairo_t* cr, double w, double h) {
    white(cr);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            // Columns sit at w/2 - w/4, w/2 and w/2 + w/4, and rows run from 0.14h to 0.86h. For
            // 30 points that is x 7.5, 15, 22.5 and y 4.2 to 25.8, with a dot radius of 2.4. Each
            // dot is filled alone so the arcs are not joined.
            cairo_arc(cr, w / 2 + (c - 1) * w / 4, h * (0.14 + r * 0.24), w * 0.08, 0, 2 * M_PI);
            cairo_fill(cr);
        }
}

void homeIcon(cairo_t* cr, double w, double h) {
    white(cr);
    cairo_move_to(cr, w * 0.5, h * 0.1);
    cairo_line_to(cr, w * 0.92, h * 0.5);
    cairo_line_to(cr, w * 0.8, h * 0.5);
    cairo_line_to(cr, w * 0.8, h * 0.9);
    cairo_line_to(cr, w * 0.2, h * 0.9);
    cairo_line_to(cr, w * 0.2, h * 0.5);
    cairo_line_to(cr, w * 0.08, h * 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void settingsIcon(cairo_t* cr, double w, double h) {
    white(cr);
    const double cx = w / 2, cy = h / 2, outer = w * 0.45, inner = w * 0.32;
    // Sixteen points every pi/8, alternating between the outer and inner radius, make eight teeth:
    // radii 13.5 and 9.6 at 30 points.
    for (int i = 0; i < 16; ++i) {
        const double a = i * M_PI / 8;
        const double r = (i % 2) ? inner : outer;
        if (i == 0)
            cairo_move_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
        else
            cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_new_sub_path(cr);
    // The hole is traced the opposite way round to the teeth, so cairo's default winding fill rule
    // leaves it empty.
    cairo_arc_negative(cr, cx, cy, w * 0.14, 2 * M_PI, 0);
    cairo_fill(cr);
    (void)h;
}

void helpIcon(cairo_t* cr, double w, double h) {
    white(cr);
    cairo_set_line_width(cr, w * 0.08);
    cairo_arc(cr, w / 2, h / 2, w * 0.42, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, h * 0.6);
    cairo_text_extents_t e;
    cairo_text_extents(cr, "?", &e);
    cairo_move_to(cr, w / 2 - e.width / 2 - e.x_bearing, h / 2 - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, "?");
}

// A handset: the audio call icon.
void audioIcon(cairo_t* cr, double w, double h) {
    white(cr);
    cairo_set_line_width(cr, w * 0.18);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The arc runs clockwise from 0.75 pi to 2.25 pi, since y grows downwards. That makes a
    // three-quarter ring open at the bottom: radius 8 and width 4.5 at 25 points.
    cairo_arc(cr, w * 0.5, h * 0.5, w * 0.32, M_PI * 0.75, M_PI * 2.25);
    cairo_stroke(cr);
}

// A camera body with its lens cone: the video call icon.
void videoIcon(cairo_t* cr, double w, double h) {
    white(cr);
    roundedRect(cr, w * 0.06, h * 0.28, w * 0.6, h * 0.44, w * 0.08);
    cairo_fill(cr);
    cairo_move_to(cr, w * 0.68, h * 0.5);
    cairo_line_to(cr, w * 0.96, h * 0.28);
    cairo_line_to(cr, w * 0.96, h * 0.72);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// An instruction page: a coloured page with the title, the page number and
// three numbered step boxes.
Draw instructions(RGB page, int number) {
    return [=](cairo_t* cr, double w, double h) {
        cairo_set_source_rgb(cr, page.r, page.g, page.b);
        cairo_paint(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, h * 0.05);
        white(cr);
        cairo_move_to(cr, w * 0.08, h * 0.14);
        cairo_show_text(cr, "Instructions");
        cairo_set_font_size(cr, h * 0.03);
        const std::string label = "Page " + std::to_string(number) + " of 2";
        cairo_move_to(cr, w * 0.08, h * 0.2);
        cairo_show_text(cr, label.c_str());
        for (int i = 0; i < 3; ++i) {
            // Boxes start at 0.28h, 0.50h and 0.72h and are 0.17h tall, so the last one ends at
            // 0.89h. On a page 1024 high the first box starts at about 287.
            const double y = h * (0.28 + i * 0.22);
            roundedRect(cr, w * 0.08, y, w * 0.84, h * 0.17, 12);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, page.r * 0.6, page.g * 0.6, page.b * 0.6);
            cairo_set_font_size(cr, h * 0.06);
            // Step numbers continue across pages: page 1 shows 1 to 3, and page 2 shows 4 to 6.
            const std::string step = std::to_string((number - 1) * 3 + i + 1);
            cairo_move_to(cr, w * 0.12, y + h * 0.11);
            cairo_show_text(cr, step.c_str());
        }
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resource folder>\n", argv[0]);
        return 2;
    }
    // The error_code form of create_directories does not throw; a folder that cannot be made shows
    // up as write errors below.
    const std::string dir = std::string(argv[1]) + "/images";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    // The instruction pages' colours: tests tell the pages apart by them.
    const RGB firstPage{0x27 / 255.0, 0x63 / 255.0, 0x97 / 255.0};
    const RGB secondPage{0x3b / 255.0, 0x7a / 255.0, 0x2a / 255.0};

    // &= keeps going after a failure, so every picture is attempted and the exit code is 1 if any
    // failed.
    bool ok = true;
    ok &= writePng(dir, "bkd", 64, 64, tile({0.12, 0.16, 0.2}, {0.2, 0.26, 0.32}));
    ok &= writePng(dir, "ipad-bkd-white", 64, 64, tile({0.96, 0.96, 0.96}, {0.88, 0.88, 0.88}));
    ok &= writePng(dir, "btn-green", 40, 40, button({0xa5 / 255.0, 0xca / 255.0, 0x57 / 255.0}));
    ok &= writePng(dir, "btn-blue", 40, 40, button({0x27 / 255.0, 0x63 / 255.0, 0x97 / 255.0}));
    ok &= writePng(dir, "btn-black", 40, 40, button({0.1, 0.1, 0.1}));
    ok &= writePng(dir, "icon-keypad", 30, 30, keypadIcon);
    ok &= writePng(dir, "icon-home", 30, 30, homeIcon);
    ok &= writePng(dir, "icon-settings", 30, 30, settingsIcon);
    ok &= writePng(dir, "icon-help", 30, 30, helpIcon);
    ok &= writePng(dir, "icon-audio", 25, 25, audioIcon);
    ok &= writePng(dir, "icon-video", 25, 25, videoIcon);
    // Each page is drawn at 768 by 1024 and at 1024 by 768 from the same Draw, which lays things
    // out by fractions of w and h.
    ok &= writeJpeg(dir + "/Halvern-Instructions-Back-iOS7.jpg", 768, 1024, instructions(firstPage, 1));
    ok &= writeJpeg(dir + "/Halvern-Instructions-Back-iOS7-landscape.jpg", 1024, 768, instructions(firstPage, 1));
    ok &= writeJpeg(dir + "/Halvern-Instructions.jpg", 768, 1024, instructions(secondPage, 2));
    ok &= writeJpeg(dir + "/Halvern-Instructions-landscape.jpg", 1024, 768, instructions(secondPage, 2));
    return ok ? 0 : 1;
}
