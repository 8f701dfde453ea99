#pragma once

// The error check that follows every GL step of the video layer.

// Reads every pending GL error; logs each at ERROR (and to the system log)
// as "GL ERROR after <step>: 0x<code>". True when at least one was read.
bool checkGLError(const char* step);
// ERROR with one text argument (format has one %s).
void logGLError(const char* format, const char* text);
