#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace QB::Browser::Helper
{

// Takes drops of files from other programs onto the app's window. Drag sources talk only to
// top-level windows; the app names our plug as the XDND proxy of its own, so the messages come
// here, naming the app's window, which GDK does not know and lets pass. We answer them in that
// window's name, read the dropped text/uri-list from the source and hand on local files only.
// WebKit's own drop handling is left to drags inside our own process, which GDK delivers itself.
class DropTarget
{
public:
    // Each answer says whether the page takes the drag (or the drop); the source hears it then.
    using Answer = std::function<void(bool taken)>;
    struct Callbacks
    {
        std::function<void(int rootX, int rootY, Answer)> over; // the pointer, in the screen's pixels
        std::function<void()> leave;
        std::function<void(std::vector<std::string> paths, Answer)> drop; // at the last place over()
    };

    DropTarget(GtkWidget* plug, Callbacks callbacks);
    ~DropTarget();

    // The app's top-level window, which it changes when it replaces its window.
    void setHostWindow(unsigned long toplevel) { hostWindow = toplevel; }

    // The regular files a text/uri-list names (local file: addresses only, decoded).
    static std::vector<std::string> localFiles(const std::string& uriList);

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
    static void received(GtkWidget*, GtkSelectionData* data, guint time, gpointer self);
    bool handle(const void* clientMessage);
    void answerPosition(unsigned serial, bool taken);
    void finish(unsigned serial, bool taken);
    void reply(unsigned long type, long l1, long l2, long l3, long l4);
    void end();

    GtkWidget* receiver;
    Callbacks callbacks;
    unsigned long hostWindow = 0;
    unsigned long source = 0;   // the window of the drag now over us, or 0
    unsigned long repliedAs = 0; // the window the source sent to, in whose name we answer
    bool offersUris = false, accepted = false, dropping = false;
    // Counts drags, so that a late answer about an earlier one goes nowhere.
    unsigned serial = 0;
};

} // namespace QB::Browser::Helper
