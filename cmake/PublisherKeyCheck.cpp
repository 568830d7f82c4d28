// SPDX-License-Identifier: GPL-3.0-or-later
// Run by CMake while it configures (CheckPublisherKey.cmake): exits with 0
// when its argument is a publisher key the program can use, with 1 when it is
// not (a weak key, under which signatures could be forged).
#include "update/SignedProgram.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const bool usable = update::PublisherKeyFromHex(argv[1]).has_value();
    std::printf("%s\n", usable ? "usable" : "weak");
    return usable ? 0 : 1;
}
