#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace QB::Browser::Helper
{

// A small bar over the bottom right of the page for each running download: its name, how much
// has arrived, and a Cancel button. Nothing is shown while no download runs.
class DownloadBar
{
public:
    using Id = std::uint64_t;

    // Puts the page into an overlay that can hold the bar; widget() goes where the page went.
    explicit DownloadBar(GtkWidget* page);
    GtkWidget* widget() const { return overlay; }

    Id add(const std::string& name, std::function<void()> onCancel);
    void update(Id id, std::uint64_t bytes);
    void remove(Id id);

private:
    struct Row
    {
        GtkWidget* box = nullptr;
        GtkWidget* label = nullptr;
        std::string name;
        std::function<void()> onCancel;
    };

    static void cancelClicked(GtkButton*, gpointer row);

    GtkWidget* overlay = nullptr;
    GtkWidget* column = nullptr;
    Id nextId = 1;
    std::map<Id, Row> rows;
};

} // namespace QB::Browser::Helper
