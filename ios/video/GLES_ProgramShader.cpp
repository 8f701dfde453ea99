/*
 * Compiles a vertex and a fragment shader, links them into one program and wraps the few program
 * calls the video layer makes. Each GL step is followed by checkGLError. Compile and link failures
 * pass the GL's info log to logGLError. build releases any earlier program first. On each failing
 * path it deletes whatever it had made, so m_program ends at zero with no shader names left; after
 * a successful link both shaders are deleted at once and live on only inside the program.
 */
#include "ios/video/GLES_ProgramShader.h"

#include <cstddef>
#include <vector>

#include "ios/video/GLError.h"

namespace {

// Logs an object's info log with format, when the GL has one.
template <typename GetLength, typename GetLog>
void logInfoLog(GLuint object, GetLength getLength, GetLog getLog, const char* format) {
    // The two query functions are parameters, so one helper serves both shaders and programs.
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    // A zero length means there is no log, and nothing is written.
    if (length <= 0) return;
    // One byte more than the GL asks for, so the text stays terminated.
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    getLog(object, length, nullptr, log.data());
    logGLError(format, log.data());
}

// The shader's name, or 0 when it did not compile (logged with its info log).
GLuint compileShader(GLenum type, const char* text) {
    GLuint shader = glCreateShader(type);
    checkGLError("glCreateShader");
    // Without a shader name there is no log to read, so 0 is returned straight away.
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &text, nullptr);
    checkGLError("glShaderSource");
    glCompileShader(shader);
    checkGLError("glCompileShader");
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    checkGLError("glGetShaderiv");
    if (status == GL_TRUE) return shader;
    // The log is written before the shader is deleted, since it is read from the shader.
    logInfoLog(shader, glGetShaderiv, glGetShaderInfoLog, "Failed to compile a shader \"%s\"");
    glDeleteShader(shader);
    return 0;
}

}  // namespace

GLES_ProgramShader::~GLES_ProgramShader() { release(); }

bool GLES_ProgramShader::build(const char* vertexText, const char* fragmentText) {
    // Released first, so a failing build also drops a program that used to work.
    release();
    GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexText);
    // A vertex failure returns before the fragment text is compiled.
    if (vertex == 0) return false;
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentText);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return false;
    }
    m_program = glCreateProgram();
    if (m_program == 0) {
        // Without a program the shaders would stay behind.
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    glAttachShader(m_program, vertex);
    checkGLError("glAttachShader V");
    glAttachShader(m_program, fragment);
    checkGLError("glAttachShader P");
    glLinkProgram(m_program);
    checkGLError("glLinkProgram");
    GLint status = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &status);
    // On a failed link the program and both shaders are deleted, so nothing from this build
    // remains.
    if (status != GL_TRUE) {
        logInfoLog(m_program, glGetProgramiv, glGetProgramInfoLog, "Could not link program:\n%s\n");
        glDeleteProgram(m_program);
        m_program = 0;
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    // After a link, deleting the shaders only flags them; the GL frees them together with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return true;
}

void GLES_ProgramShader::use() { glUseProgram(m_program); }

GLint GLES_ProgramShader::getAttribLocation(const char* name) {
    GLint location = glGetAttribLocation(m_program, name);
    checkGLError("glGetAttribLocation vPosition");
    return location;
}

void GLES_ProgramShader::setSamplerUnit(const char* name, GLint unit) {
    // An unknown name gives -1, and glUniform1i on location -1 changes nothing.
    GLint location = glGetUniformLocation(m_program, name);
    checkGLError("glGetUniformLocation");
    glUniform1i(location, unit);
    checkGLError("glUniform1i");
}

bool GLES_ProgramShader::release() {
    // With no program there is no GL call and no check, so an error that is already pending stays
    // for the caller.
    if (m_program == 0) return false;
    glDeleteProgram(m_program);
    m_program = 0;
    // True only when the check read an error, so a clean deletion returns false.
    return checkGLError("errors deleting a shader");
}
