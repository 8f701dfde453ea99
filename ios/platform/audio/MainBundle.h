#pragma once

#include <string>

// The application's resource folder (its sounds). Defaults to the folder
// the build generates; a host or test may point it elsewhere.
namespace MainBundle {
std::string resourcePath();
void setResourcePath(const std::string& path);
}  // namespace MainBundle
