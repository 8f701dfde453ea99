#pragma once

#include <string>

#include "ios/platform/Color.h"

// The application's colour shorthands over the platform's colours.
namespace CustomColor {

// Components 0 to 255 (each divided by 255), alpha 0 to 1.
Color colorWith8BitRed(int red, int green, int blue, double alpha);

// Six hexadecimal digits ("a5ca57"), optionally behind "0x" or "0X", blanks
// and line ends around them ignored; anything else gives the platform's grey.
Color colorWithHex(const std::string& text, double alpha);

// The platform's grey (half white, opaque).
Color grayColor();

}  // namespace CustomColor
