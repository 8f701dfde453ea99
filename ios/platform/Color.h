#pragma once

// A colour as the screen takes it: red, green, blue and alpha in 0..1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
};

// The keyboards a text field can ask for.
enum KeyboardType {
    KeyboardTypeDefault = 0,
    KeyboardTypeASCIICapable = 1,
    KeyboardTypeNumbersAndPunctuation = 2,
    KeyboardTypeURL = 3,
    KeyboardTypeNumberPad = 4,
    KeyboardTypePhonePad = 5,
    KeyboardTypeNamePhonePad = 6,
    KeyboardTypeEmailAddress = 7,
    KeyboardTypeDecimalPad = 8,
};
