#pragma once

#include <string>

// The engine's folders on this platform, each without a trailing '/'. The
// runtime root given at start-up stands for the phone's Documents folder;
// Library, the temporary folder and the resources are UniPath's special
// folders (below that root when one was given).
namespace EnginePlatform {

std::string documentsFolder();
std::string libraryFolder();
std::string temporaryFolder();
std::string resourceFolder();

}  // namespace EnginePlatform
