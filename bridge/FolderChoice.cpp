#include "bridge/FolderChoice.h"

#include "audio/Preferences.h"

namespace QB::GUI::Commands
{

void openFolderDialog(Browser::WebBrowserComponent& browser, std::function<void()> announce)
{
    // Always the default folder, not the stored one; a failure to create it still opens the dialog.
    const auto start = Audio::Preferences::defaultPath();
    start.createDirectory();

    browser.chooseFolder("Choose a directory", start, [announce = std::move(announce)](const juce::File& chosen)
    {
        if (chosen == juce::File())
            return;

        auto& preferences = *Audio::Preferences::getInstance();
        preferences.setPath(chosen);
        preferences.save();
        announce();
    });
}

nlohmann::json downloadFolderEvent()
{
    return Audio::Preferences::toJson(Audio::Preferences::getInstance()->getPath().getFullPathName().toStdString());
}

} // namespace QB::GUI::Commands
