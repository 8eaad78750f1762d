#include "DialogOwner.h"

#include "HostDialog.h"

#include <gtk/gtk.h>

namespace QB::Browser::Helper
{
namespace
{
gboolean ownDialog(GSignalInvocationHint*, guint count, const GValue* values, gpointer self)
{
    if (count < 1)
        return TRUE;
    auto* object = g_value_get_object(&values[0]);
    const auto host = static_cast<DialogOwner*>(self)->getHost();
    // Only a realized dialog: makeTransientForHost realizes, which must not start this again.
    if (host != 0 && GTK_IS_DIALOG(object) && gtk_widget_get_realized(GTK_WIDGET(object)))
        QB::makeTransientForHost(GTK_WINDOW(object), host);
    return TRUE; // stay connected
}
} // namespace

DialogOwner::DialogOwner()
{
    // Dialogs are created deep inside GTK and WebKit; emission hooks see every one. Once it is
    // realized its X window exists, so the hint is there before the window manager first looks;
    // the map hook covers a dialog realized before the app had named its window.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_DIALOG));
    for (int i = 0; i < 2; ++i)
    {
        signals[i] = g_signal_lookup(i == 0 ? "realize" : "map", GTK_TYPE_WIDGET);
        hooks[i] = g_signal_add_emission_hook(signals[i], 0, ownDialog, this, nullptr);
    }
}

DialogOwner::~DialogOwner()
{
    for (int i = 0; i < 2; ++i)
        g_signal_remove_emission_hook(signals[i], hooks[i]);
}

} // namespace QB::Browser::Helper
