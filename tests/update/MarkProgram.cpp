// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for a new program version: it notes next to its own file that
// it was started (its path and arguments) and ends.
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    const std::string path(self);
    const std::string mark = path.substr(0, path.rfind('/')) + "/started.mark";
    FILE* file = fopen(mark.c_str(), "a");
    if (!file)
        return 1;
    fprintf(file, "%s\n", path.c_str());
    for (int i = 1; i < argc; ++i)
        fprintf(file, "argument: %s\n", argv[i]);
    return fclose(file) == 0 ? 0 : 1;
}
