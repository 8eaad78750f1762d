#pragma once

#include "Link.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace QB::Browser::Helper
{

// The app's folder dialog, shown here because a dialog of this process can name the app's
// window as its parent (WM_TRANSIENT_FOR) and keep the page from taking input while it is open.
// One at a time: a new request closes the open dialog unanswered.
class FolderDialog
{
public:
    explicit FolderDialog(Link& link) : link(link) {}
    ~FolderDialog() { close(); }

    // Answers with folderChosen {id, path}, path null when the user cancelled.
    void open(std::int64_t id, const std::string& title, const std::string& folder, unsigned long hostXid);

private:
    void close();
    static void responseThunk(GtkDialog*, gint response, gpointer self);

    Link& link;
    GtkWidget* dialog = nullptr;
    std::int64_t openId = 0;
};

} // namespace QB::Browser::Helper
