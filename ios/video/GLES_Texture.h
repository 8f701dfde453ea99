#pragma once

#include <cstdint>

#include "ios/platform/gl/GLES.h"

// One luminance texture holding a picture plane: allocated once at its full
// size, then only parts of it replaced. Owns its GL name (moved, not copied).
struct GLES_Texture {
    GLuint id = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    GLES_Texture() = default;
    GLES_Texture(const GLES_Texture&) = delete;
    GLES_Texture& operator=(const GLES_Texture&) = delete;
    ~GLES_Texture() { destroy(); }

    // Makes the texture at width x height from bytes (null: undefined
    // content). Every GL call is made even after an error; true only when
    // none reported one.
    bool create(uint32_t width, uint32_t height, const void* bytes);
    // Binds to the 2D target of the active texture unit.
    void bind();
    // Replaces a region of level 0 with packed luminance rows; binds first
    // unless already bound.
    void update(int x, int y, int width, int height, const void* bytes, bool alreadyBound);
    // Deletes the texture; nothing (no GL call) without one.
    void destroy();
};
