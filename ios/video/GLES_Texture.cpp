/*
 * Makes, binds, updates and deletes one single-channel 2D texture with linear filtering and edge
 * clamping. Each object holds one GL name.
 */
#include "ios/video/GLES_Texture.h"

#include "ios/video/GLError.h"

// The size is stored before any GL call, so it holds even when creation fails; I420_Texture
// compares pictures against it.
bool GLES_Texture::create(uint32_t w, uint32_t h, const void* bytes) {
    width = w;
    height = h;
    // Every call is made; once a check has failed the later ones are skipped.
    bool failed = false;
    auto check = [&failed](const char* step) {
        if (!failed) failed = checkGLError(step);
    };
    glGenTextures(1, &id);
    check("glGenTextures");
    glBindTexture(GL_TEXTURE_2D, id);
    check("glBindTexture");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    check("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    check("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    check("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    check("glTexParameteri");
    // Rows of odd widths are packed, not padded to 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL_LUMINANCE uses one byte per texel, so bytes must hold w times h bytes.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_LUMINANCE,
                 GL_UNSIGNED_BYTE, bytes);
    check("glTexImage2D");
    return !failed;
}

void GLES_Texture::bind() { glBindTexture(GL_TEXTURE_2D, id); }

void GLES_Texture::update(int x, int y, int w, int h, const void* bytes, bool alreadyBound) {
    // When alreadyBound is false, the texture is bound on the active unit and replaces whatever
    // that unit had bound.
    if (!alreadyBound) bind();
    // Set on each update as well, so rows of odd width are read packed whatever the unpack state
    // is.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, bytes);
}

void GLES_Texture::destroy() {
    // A zero id means there is no texture, so a second destroy and the destructor after a destroy
    // do nothing.
    if (id == 0) return;
    glDeleteTextures(1, &id);
    id = 0;
}
