// SPDX-License-Identifier: GPL-3.0-or-later
// The child of the HTTP client that makes its requests in a child process,
// as the window's program is when it starts itself for a request.
#include "http/ProcessHttpClient.h"

int main(int argc, char** argv)
{
    if (!http::IsHttpRequestChild(argc, argv))
        return 10;
    return http::RunHttpRequestChild(argc, argv);
}
