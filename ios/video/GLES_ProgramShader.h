#pragma once

#include "ios/platform/gl/GLES.h"

// One linked shader program. Every call needs the GL context current (the
// main thread). A failed compile or link leaves no program.
class GLES_ProgramShader {
public:
    GLES_ProgramShader() = default;
    GLES_ProgramShader(const GLES_ProgramShader&) = delete;
    GLES_ProgramShader& operator=(const GLES_ProgramShader&) = delete;
    virtual ~GLES_ProgramShader();

    // Compiles both texts and links them; a program held before is
    // released first. False (and no program) on any failure, logged with
    // the GL's info log.
    bool build(const char* vertexText, const char* fragmentText);
    void use();
    // -1 when the program has no such attribute.
    GLint getAttribLocation(const char* name);
    // Sets a sampler uniform to a texture unit; the program must be current.
    void setSamplerUnit(const char* name, GLint unit);
    // Deletes the program; the GL check's result, false when none was held
    // (then no GL call is made).
    bool release();

    GLuint programId() const { return m_program; }

private:
    GLuint m_program = 0;
};
