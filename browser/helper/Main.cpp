// quibbet-web-helper: hosts one WebKitGTK web view for a browser component of the app.
// Usage: quibbet-web-helper <in fd> <out fd> <parent pid> [display scale]
// Messages come and go on the two descriptors (never on stdout, which WebKit's own child
// processes inherit). The helper exits when the app closes its end or dies.

#include "Link.h"
#include "PageHost.h"

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

using namespace QB::Browser;

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: quibbet-web-helper <in fd> <out fd> <parent pid>\n");
        return 2;
    }

    const int inFd = std::atoi(argv[1]);
    const int outFd = std::atoi(argv[2]);
    const pid_t parent = pid_t(std::atoi(argv[3]));

    // Die with the app even if it is killed outright; the check closes the race with a parent
    // that died before the request took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 0;

    std::signal(SIGPIPE, SIG_IGN);

    // WebKit's child processes must not inherit our ends of the pipes, or the app would not see
    // end of file when we die.
    fcntl(inFd, F_SETFD, FD_CLOEXEC);
    fcntl(outFd, F_SETFD, FD_CLOEXEC);

    // The app's scale, not whatever GDK_SCALE and Xft.dpi would give GTK on their own: the page
    // must grow exactly as the window around it. GTK takes whole numbers; PageHost zooms the rest.
    if (argc > 4)
        setenv("GDK_SCALE", std::to_string(Protocol::gdkScaleFor(std::atof(argv[4]))).c_str(), 1);

    // GtkPlug exists only on X11.
    gdk_set_allowed_backends("x11");
    if (! gtk_init_check(&argc, &argv))
    {
        std::fprintf(stderr, "quibbet-web-helper: cannot open the display\n");
        return 1;
    }

    // GTK reads Xft.dpi too, and WebKit zooms pages by it on top of the window scale: with both
    // settings the page came out at four times. The scale from the app already holds the
    // desktop's font scale (PageHost zooms what GDK_SCALE cannot carry), so text stays at 96 dpi.
    if (argc > 4)
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);

    Helper::Link link(inFd, outFd);
    std::unique_ptr<Helper::PageHost> host;

    link.setHandler([&](const nlohmann::json& message) {
        if (host != nullptr)
            host->handle(message);
        else if (message.value("t", std::string()) == Protocol::ToHelper::init)
            host = std::make_unique<Helper::PageHost>(link, message);
    });

    gtk_main();
    _exit(0);
}
