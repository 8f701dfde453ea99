#pragma once

#include <dirent.h>

// Descriptors this process has open now (the listing's own one excluded),
// to show that a failed connection leaves none behind.
namespace fd_test {

inline int openDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;
}

}  // namespace fd_test
