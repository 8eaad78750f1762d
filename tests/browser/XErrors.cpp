#include "XErrors.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace QB::Test
{
namespace
{
int logXError(Display*, XErrorEvent* e)
{
    // Atoms that only a window manager creates: expected under Xvfb, not worth a line.
    if (e->error_code == BadAtom)
        return 0;
    std::fprintf(stderr, "X error %d (request %d.%d) on resource 0x%lx\n", int(e->error_code), int(e->request_code),
                 int(e->minor_code), e->resourceid);
    return 0;
}
} // namespace

void installForgivingXErrorHandler()
{
    XSetErrorHandler(logXError);
}
} // namespace QB::Test
