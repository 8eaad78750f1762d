#include "bridge/FolderChoice.h"

#include "audio/Preferences.h"

namespace QB::GUI::Commands
{

void openFolderDialog(std::unique_ptr<juce::FileChooser>& chooser, juce::Component& parent,
                      std::function<void()> announce)
{
    // Always the default folder, not the stored one; a failure to create it still opens the dialog.
    const auto start = Audio::Preferences::defaultPath();
    start.createDirectory();

    chooser = std::make_unique<juce::FileChooser>("Choose a directory", start, juce::String(), true, false, &parent);

    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                       | juce::FileBrowserComponent::useTreeView;
    chooser->launchAsync(flags, [announce = std::move(announce)](const juce::FileChooser& finished)
    {
        const auto results = finished.getResults();
        if (results.isEmpty())
            return;

        auto& preferences = *Audio::Preferences::getInstance();
        preferences.setPath(results.getFirst());
        preferences.save();
        announce();
    });
}

nlohmann::json downloadFolderEvent()
{
    return Audio::Preferences::toJson(Audio::Preferences::getInstance()->getPath().getFullPathName().toStdString());
}

} // namespace QB::GUI::Commands
