#include "app/Comp.h"

#include "bridge/ExportCommands.h"
#include "bridge/FolderChoice.h"
#include "bridge/HostInfo.h"
#include "webview/MessageThread.h"

namespace QB::GUI::MusiciansApp
{

Comp::Comp(const juce::String& url)
    : fileDragger(*this),
      webApp(url)
{
    addAndMakeVisible(webApp);

    webApp.onHomeLoad = [this] { sendDefaultPath(); };

    // Registered before the first page is asked for; never changed afterwards.
    using WebView::Request;
    auto& view = webApp.editor.view;
    auto& handlers = view.handlers;
    handlers["getHostInfo"] = Commands::getHostInfo;
    handlers["prepareFile"] = [this](Request& r)
    {
        const auto event = Commands::prepareFile(r.payload, { exportLock, preparedFiles, sourceCache });
        webApp.editor.view.call("onFilePrepared", event);
    };
    handlers["browseFolder"] = [self = juce::Component::SafePointer<Comp>(this)](Request&)
    {
        // A rebuild may delete this component before the posted call comes due.
        runOnMessageThread([self] { if (self != nullptr) self->browseForSaveDir(); });
    };
    handlers["exportFile"] = [this](Request& r) { dragPreparedFiles(Commands::exportFileKey(r.payload)); };
    handlers["exportRegion"] = [this](Request& r)
    { dragPreparedFiles(Commands::exportRegion(r.payload, { exportLock, preparedFiles, sourceCache })); };
    handlers["exportProject"] = [this](Request& r)
    { Commands::exportProject(r.payload, { exportLock, preparedFiles, sourceCache }); };

    if (view.homeUrl.isNotEmpty())
        view.goToURL(view.homeUrl);
}

Comp::~Comp() = default;

void Comp::resized()
{
    webApp.setBounds(getLocalBounds());
}

void Comp::sendDefaultPath()
{
    webApp.editor.view.call("onDownloadDefaultPathSet", Commands::downloadFolderEvent());
}

void Comp::dragPreparedFiles(const std::string& key)
{
    const auto paths = Commands::recordedPaths(preparedFiles, key);
    if (! paths.isEmpty())
        fileDragger.start(paths);
}

void Comp::browseForSaveDir()
{
    Commands::openFolderDialog(chooser, *this, [this] { sendDefaultPath(); });
}

} // namespace QB::GUI::MusiciansApp
