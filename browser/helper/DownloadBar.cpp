/*
 * Wraps the page in a GtkOverlay and floats a bottom-right column over it, one row per download.
 * Rows live in a map keyed by increasing ids. Callers refer to rows only by id, and update and
 * remove ignore unknown ids. The column is shown on add and hidden when the last row is removed. A
 * stylesheet installed for the whole screen styles each row through its widget name.
 */
#include "DownloadBar.h"

#include <cstdio>

namespace QB::Browser::Helper
{
namespace
{
// Below 1 MiB it shows whole kilobytes, otherwise megabytes to one decimal. For example, 0 gives
// "0 KB" and 1572864 bytes gives "1.5 MB".
std::string describe(const std::string& name, std::uint64_t bytes)
{
    char amount[64];
    if (bytes < (1u << 20))
        std::snprintf(amount, sizeof amount, "%.0f KB", double(bytes) / 1024.0);
    else
        std::snprintf(amount, sizeof amount, "%.1f MB", double(bytes) / double(1u << 20));
    return "Downloading " + name + " \u2014 " + amount;
}
} // namespace

DownloadBar::DownloadBar(GtkWidget* page)
{
    overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), page);

    column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_name(column, "quibbet-downloads");
    gtk_widget_set_halign(column, GTK_ALIGN_END);
    gtk_widget_set_valign(column, GTK_ALIGN_END);
    gtk_widget_set_margin_end(column, 12);
    gtk_widget_set_margin_bottom(column, 12);
    // Keeps the column hidden when a parent calls show_all; only add shows it.
    gtk_widget_set_no_show_all(column, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), column);

    // Dark and plain, so it reads on any page.
    auto* css = gtk_css_provider_new();
    // The selector matches the name each row box gets, not the column's own name.
    gtk_css_provider_load_from_data(css,
                                    "#quibbet-download { background: #202024; color: #f9fafb; padding: 8px 12px;"
                                    " border-radius: 8px; border: 1px solid #3f3f46; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the style stays in force after ours
    // is released.
    g_object_unref(css);
}

DownloadBar::Id DownloadBar::add(const std::string& name, std::function<void()> onCancel)
{
    // Ids start at 1 and are never reused, so a stale id can't reach a newer row.
    const auto id = nextId++;
    auto& row = rows[id];
    row.name = name;
    row.onCancel = std::move(onCancel);
    row.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_name(row.box, "quibbet-download");
    row.label = gtk_label_new(describe(name, 0).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(row.label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(row.label), 48);
    auto* button = gtk_button_new_with_label("Cancel");
    // The row's address in the std::map is handed to the button. Map nodes don't move when other
    // entries come and go, and erasing this row first destroys the box and the button with it.
    g_signal_connect(button, "clicked", G_CALLBACK(&DownloadBar::cancelClicked), &row);
    gtk_box_pack_start(GTK_BOX(row.box), row.label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(row.box), button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row.box, FALSE, FALSE, 0);
    gtk_widget_show_all(row.box);
    // Shown on every add, because removing the last row hid it.
    gtk_widget_show(column);
    return id;
}

void DownloadBar::update(Id id, std::uint64_t bytes)
{
    if (auto it = rows.find(id); it != rows.end())
        gtk_label_set_text(GTK_LABEL(it->second.label), describe(it->second.name, bytes).c_str());
}

void DownloadBar::remove(Id id)
{
    auto it = rows.find(id);
    if (it == rows.end())
        return;
    gtk_widget_destroy(it->second.box);
    rows.erase(it);
    if (rows.empty())
        gtk_widget_hide(column);
}

void DownloadBar::cancelClicked(GtkButton*, gpointer data)
{
    // A copy: cancelling removes the row, and the function with it.
    auto cancel = static_cast<Row*>(data)->onCancel;
    if (cancel)
        cancel();
}

} // namespace QB::Browser::Helper
