#include "app/Comp.h"

#include "app/DevMarkers.h"
#include "bridge/FolderChoice.h"
#include "bridge/HostInfo.h"
#include "webview/MessageThread.h"

namespace QB::GUI::MusiciansApp
{

using nlohmann::json;

Comp::Comp(const juce::String& url, std::function<void()> rebuild)
    : fileDragger([this](const juce::StringArray& files) { webApp.getView().startFileDrag(files); }),
      webApp(makeSetup(url, std::move(rebuild)), devMarkerExists("navbar.txt"))
{
    addAndMakeVisible(webApp);
    webApp.setOnHomeLoad([this] { sendDefaultPath(); });
    webApp.getView().goHome();
}

Comp::~Comp()
{
    // The browser waits for running commands as it goes; a download or export stops at once.
    cancelExports.cancel();
}

Commands::ExportState Comp::exportState()
{
    return { exportLock, preparedFiles, sourceCache, &cancelExports,
             [this](const json& progress) { webApp.getView().call("onExportProgress", progress); } };
}

WebView::View::Setup Comp::makeSetup(const juce::String& url, std::function<void()> rebuild)
{
    WebView::View::Setup setup;
    setup.homeUrl = url;
    setup.logPayloads = [] { return devMarkerExists("logquery.txt"); };
    setup.rebuild = std::move(rebuild);
    setup.developerTools = anyDevMarkerExists();

    // The commands run only once the browser exists, so they may reach webApp.
    auto& commands = setup.commands;
    commands.addCommand("getHostInfo", Commands::getHostInfo);
    commands.addCommand("prepareFile", [this](const json& payload)
    {
        webApp.getView().call("onFilePrepared", Commands::prepareFile(payload, exportState()));
        return json();
    });
    commands.addCommand("browseFolder", [self = juce::Component::SafePointer<Comp>(this)](const json&)
    {
        // A rebuild may delete this component before the posted call comes due.
        runOnMessageThread([self] { if (self != nullptr) self->browseForSaveDir(); });
        return json();
    });
    commands.addCommand("exportFile", [this](const json& payload)
    {
        dragPreparedFiles(Commands::exportFileKey(payload));
        return json();
    });
    commands.addCommand("exportRegion", [this](const json& payload)
    {
        dragPreparedFiles(Commands::exportRegion(payload, exportState()));
        return json();
    });
    commands.addCommand("exportProject", [this](const json& payload)
    {
        Commands::exportProject(payload, exportState());
        return json();
    });
    return setup;
}

void Comp::resized()
{
    webApp.setBounds(getLocalBounds());
}

void Comp::sendDefaultPath()
{
    webApp.getView().call("onDownloadDefaultPathSet", Commands::downloadFolderEvent());
}

void Comp::dragPreparedFiles(const std::string& key)
{
    const auto paths = Commands::recordedPaths(preparedFiles, key);
    if (! paths.isEmpty())
        fileDragger.start(paths);
}

void Comp::browseForSaveDir()
{
    Commands::openFolderDialog(webApp.getView(), [this] { sendDefaultPath(); });
}

} // namespace QB::GUI::MusiciansApp
