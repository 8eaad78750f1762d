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
    exports.close();
}

Commands::CallingPage Comp::callingPage(std::uint64_t page)
{
    auto& view = webApp.getView();
    return { [&view, page](const juce::String& event, const json& data) { view.callOnPage(page, event, data); },
             [&view, page] { return view.isShown(page); } };
}

WebView::View::Setup Comp::makeSetup(const juce::String& url, std::function<void()> rebuild)
{
    WebView::View::Setup setup;
    setup.homeUrl = url;
    setup.logPayloads = [] { return devMarkerExists("logquery.txt"); };
    setup.rebuild = std::move(rebuild);
    setup.developerTools = anyDevMarkerExists();
    // An export belongs to the page that asked for it.
    setup.pageLeft = [this] { exports.cancel(); };

    // The commands run only once the browser exists, so they may reach webApp. Those that use
    // the export session take turns, in the order the page called them; the others answer at
    // once, even while an export runs.
    auto& commands = setup.commands;
    commands.addCommand("getHostInfo", Commands::getHostInfo);
    commands.addCommand("browseFolder", [self = juce::Component::SafePointer<Comp>(this)](const json&)
    {
        // A rebuild may delete this component before the posted call comes due.
        runOnMessageThread([self] { if (self != nullptr) self->browseForSaveDir(); });
        return json();
    });
    commands.addCommand("cancelExport", [this](const json&) { return json(exports.cancel()); });
    commands.addCommandInTurn("exportProject", [this](const json& payload, std::uint64_t page)
    {
        Commands::exportProject(exports, payload, callingPage(page));
        return json();
    });
    commands.addCommandInTurn("prepareFile", [this](const json& payload, std::uint64_t page)
    {
        Commands::prepareFile(exports, payload, callingPage(page));
        return json();
    });
    commands.addCommandInTurn("exportFile", [this](const json& payload, std::uint64_t)
    {
        dragPreparedFiles(Commands::readExportFileKey(payload));
        return json();
    });
    commands.addCommandInTurn("exportRegion", [this](const json& payload, std::uint64_t page)
    {
        dragPreparedFiles(Commands::exportRegion(exports, payload, callingPage(page)));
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
    const auto paths = Commands::recordedPaths(exports, key);
    if (! paths.isEmpty())
        fileDragger.start(paths);
}

void Comp::browseForSaveDir()
{
    Commands::openFolderDialog(webApp.getView(), [this] { sendDefaultPath(); });
}

} // namespace QB::GUI::MusiciansApp
