/*
 * open() replaces any open dialog with a modal folder chooser tied to the app's window. Whatever
 * the response, it closes the dialog and sends one folderChosen for the id given to open().
 */
#include "FolderDialog.h"

#include "HostDialog.h"

namespace QB::Browser::Helper
{

void FolderDialog::open(std::int64_t id, const std::string& title, const std::string& folder, unsigned long hostXid)
{
    close();
    openId = id;
    dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                         "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    // Enter with nothing picked chooses the folder on show, as a click on "Select" does.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (! folder.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(responseThunk), this);
    QB::makeTransientForHost(GTK_WINDOW(dialog), hostXid);
    gtk_window_present(GTK_WINDOW(dialog));
}

void FolderDialog::close()
{
    if (dialog == nullptr)
        return;
    // dialog is cleared before the destroy, so a response reaching responseThunk meanwhile finds
    // no dialog and sends nothing.
    auto* closing = dialog;
    dialog = nullptr;
    gtk_widget_destroy(closing);
}

void FolderDialog::responseThunk(GtkDialog*, gint response, gpointer self)
{
    auto& me = *static_cast<FolderDialog*>(self);
    if (me.dialog == nullptr)
        return;

    nlohmann::json path = nullptr;
    // Cancel, closing the window, or a chooser with no filename all leave path null.
    if (response == GTK_RESPONSE_ACCEPT)
        if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(me.dialog)))
        {
            path = std::string(chosen);
            g_free(chosen);
        }
    // openId survives close(), so the answer still names the request.
    me.close();
    me.link.send({{"t", Protocol::ToApp::folderChosen}, {"id", me.openId}, {"path", path}});
}

} // namespace QB::Browser::Helper
