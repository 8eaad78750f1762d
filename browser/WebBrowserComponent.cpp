/*
 * Implements WebBrowserComponent by running the page in a separate helper process and embedding
 * its X window. Impl starts the helper through HelperProcess and sends it commands over the shared
 * channel. Messages from the helper arrive on the reader thread, which queues them in an inbox
 * under a lock and triggers an async update, so dispatch handles each one on the message thread,
 * calls the owner's hooks there and sends any answers back. Drag results bypass the inbox and
 * reach a waiting startFileDrag through a condition variable. When the helper ends, helperDied
 * either starts a new one, at most three times within 30 seconds, or reports the failure to the
 * owner.
 */
#include "WebBrowserComponent.h"

#include "HelperProcess.h"
#include "Origin.h"
#include "PageJson.h"
#include "Profile.h"
#include "Protocol.h"
#include "XServer.h"
#include "resources/Log.h"
#include "resources/Utf8.h"

#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace QB::Browser
{
namespace
{
// Where the running program really is. JUCE's currentExecutableFile is built from argv[0], so
// a program started by name from PATH would look for its helper in the current folder.
juce::File runningProgram()
{
    char path[4096];
    const auto n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink writes no terminating zero, so only n bytes are used. A failure, or a path that is
    // not absolute, falls back to JUCE's own location.
    if (n > 0 && path[0] == '/')
        return juce::File(juce::String::fromUTF8(path, int(n)));
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}

// Beside the program in a build tree; in an installed tree, the program's way to the helper
// folder (bin/../libexec/quibbet), so any prefix works.
juce::File defaultHelperExecutable()
{
    const auto program = runningProgram();
    const auto sibling = program.getSiblingFile("quibbet-web-helper");
    if (sibling.existsAsFile())
        return sibling;
    // Otherwise the path comes from the build-defined QB_HELPER_FROM_PROGRAM. This file is
    // returned even if it does not exist, and the failed start is then reported through
    // startError.
    return program.getParentDirectory().getChildFile(QB_HELPER_FROM_PROGRAM).getChildFile("quibbet-web-helper");
}

double displayScale()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale;
    // With no primary display the page is drawn at scale 1.
    return 1.0;
}

std::string stdString(const juce::String& s)
{
    return s.toStdString();
}

std::string text(const nlohmann::json& m, const char* key)
{
    const auto it = m.find(key);
    // A missing key or a value that is not a string reads as empty text, so a malformed message
    // matches no type in dispatch instead of throwing.
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

// AsyncUpdater moves helper messages onto the message thread, ComponentMovementWatcher keeps the
// embedded window placed as ancestors move, and FocusChangeListener follows the top-level window's
// activation for the page.
class WebBrowserComponent::Impl : private juce::AsyncUpdater,
                                  private juce::ComponentMovementWatcher,
                                  private juce::FocusChangeListener
{
public:
    Impl(WebBrowserComponent& o, const Options& opts) : juce::ComponentMovementWatcher(&o), owner(o), options(opts)
    {
        // The profile folders are settled before the helper starts, because its init message
        // carries them.
        chooseProfileFolders();
        startHelper();
        juce::Desktop::getInstance().addFocusChangeListener(this);
    }

    ~Impl() override
    {
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        if (fullscreen)
            setFullscreen(false);
        // closing stops the reader thread from triggering new updates while helper.reset joins it;
        // only then is an update that is already pending cancelled.
        closing = true;
        helper.reset();
        cancelPendingUpdate();
    }

    bool isRunning() const { return running; }
    std::uint64_t currentPage() const { return page; }
    const juce::String& getFailure() const { return failure; }

    void send(const nlohmann::json& m)
    {
        // While no helper runs, every command is dropped without notice.
        if (running)
            helper->channel()->send(m);
    }

    void goToURL(const juce::String& url, const juce::StringArray* headers, const juce::MemoryBlock* postData)
    {
        nlohmann::json m = {{"t", Protocol::ToHelper::load}, {"url", stdString(url)}, {"headers", nlohmann::json::array()}};
        if (headers != nullptr)
            for (const auto& h : *headers)
                m["headers"].push_back(stdString(h));
        // An empty block sends no "post" member at all.
        if (postData != nullptr && postData->getSize() > 0)
            m["post"] = stdString(juce::Base64::toBase64(postData->getData(), postData->getSize()));
        send(m);
    }

    void evaluate(const juce::String& script, EvaluationCallback callback, std::optional<std::uint64_t> onPage = {})
    {
        if (! running)
            return;
        // page counts documents across helpers, so a caller that recorded getPage before the
        // document changed gets an error at once instead of running its script in the wrong
        // document.
        if (onPage && *onPage != page)
        {
            if (callback)
                callback(EvaluationResult(EvaluationResult::Error {EvaluationResult::Error::Type::unknown, "the page has gone"}));
            return;
        }
        // Ids start at 1 and only grow. A call without a callback still uses an id but registers
        // nothing, so evaluationResult ignores its answer.
        const auto id = nextEvaluationId++;
        if (callback)
            evaluations[id] = std::move(callback);
        nlohmann::json m = {{"t", Protocol::ToHelper::evaluate}, {"id", id}, {"script", stdString(script)}};
        if (onPage)
            m["gen"] = helperGeneration; // the helper checks again: a document may commit meanwhile
        send(m);
    }

    // Another document replaces the one shown (or a new helper starts empty).
    void pageReplaced(std::uint64_t generation)
    {
        // page only ever grows, while helperGeneration is the helper's own count and is 0 after a
        // restart; evaluate sends helperGeneration when it is pinned to a page.
        ++page;
        helperGeneration = generation;
        owner.pageReplaced();
    }

    bool startFileDrag(const juce::StringArray& paths)
    {
        if (! running || paths.isEmpty())
            return false;

        nlohmann::json list = nlohmann::json::array();
        for (const auto& p : paths)
            list.push_back(stdString(p));

        // The lock is not held while writing to the pipe. No answer can be missed, because the
        // wait below tests dragResults, which received fills under this same lock.
        std::unique_lock<std::mutex> guard(dragLock);
        const auto id = ++lastDragId;
        guard.unlock();
        send({{"t", Protocol::ToHelper::drag}, {"id", id}, {"paths", list}});
        guard.lock();

        // The helper answers at once from its main loop; the bound only covers a helper that hangs.
        dragAnswered.wait_for(guard, std::chrono::seconds(2), [&] { return dragResults.count(id) > 0 || helperEnded; });
        // A timed-out wait, or one ended by the helper's end, finds no entry and gives false; the
        // erase keeps answered ids from collecting.
        const bool ok = dragResults.count(id) > 0 && dragResults[id];
        dragResults.erase(id);
        return ok;
    }

    void chooseFolder(const juce::String& title, const juce::File& folder, std::function<void(juce::File)> done)
    {
        // Replaced first: a dialog still open is closed by the helper and its answer ignored.
        const auto id = ++lastFolderDialog;
        // The new callback replaces the old one at once, and the old one is never called.
        folderChosen = std::move(done);
        std::uint64_t host = 0;
        if (auto* peer = owner.getPeer())
            host = std::uint64_t(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()));
        send({{"t", Protocol::ToHelper::chooseFolder}, {"id", id}, {"title", stdString(title)},
              {"folder", stdString(folder.getFullPathName())}, {"host", host}});
    }

    void updateVisibility() { placeEmbed(); }
    void resized() { placeEmbed(); }

private:
    // The X window of the page does not follow JUCE's notion of visibility, nor moves of our
    // ancestors, by itself. Hidden, it goes outside its top-level window (the page stays loaded
    // and running, as JUCE keeps it on Linux); shown, it covers the component. X windows cannot
    // be empty, so an empty component counts as hidden.
    void placeEmbed()
    {
        // The union with a 1 by 1 rectangle at the origin keeps the size at least 1 by 1, so an
        // empty component still gives an X window some extent.
        const auto size = owner.getLocalBounds().getUnion({1, 1});
        const bool show = owner.isShowing() && ! owner.getLocalBounds().isEmpty();

        if (embed == nullptr)
            return;
        // Example of the hidden case: an 800 by 600 component is placed at (-864, -664) in the
        // top-level's coordinates, converted into the owner's, which puts it wholly outside the
        // window.
        if (show)
            embed->setBounds(size);
        else
            embed->setBounds(size.withPosition(owner.getLocalPoint(owner.getTopLevelComponent(),
                                                                   juce::Point<int>(-size.getWidth() - 64, -size.getHeight() - 64))));

        // Hands the bounds just set on to the embedded X window.
        embed->updateEmbeddedBounds();
    }

    void chooseProfileFolders()
    {
        // The data folder is the user data folder of JUCE's backend options. With none set,
        // dataDir and cacheDir stay empty and init sends empty strings; with no cache folder
        // given, it becomes "cache" inside the data folder.
        const auto data = options.getWinWebView2BackendOptions().getUserDataFolder();
        auto cache = options.getCacheFolder();
        if (data == juce::File())
            return;
        if (cache == juce::File())
            cache = data.getChildFile("cache");

        // Cookies and site data are the user's alone; a folder we cannot make private is not used.
        if (! makePrivateFolder(data) || ! makePrivateFolder(cache))
        {
            std::fprintf(stderr, "quibbet browser: %s or %s cannot be made private; nothing is kept on disk\n",
                         data.getFullPathName().toRawUTF8(), cache.getFullPathName().toRawUTF8());
            return;
        }
        dataDir = data;
        cacheDir = cache;
    }

    // Starts a helper whose page goes into a fresh embedding window.
    void startHelper()
    {
        // The assignment destroys any previous embed, and a destroyed JUCE child removes itself
        // from the owner.
        embed = std::make_unique<juce::XEmbedComponent>(true, false);
        owner.addAndMakeVisible(*embed);
        placeEmbed();

        auto executable = options.getHelperExecutable();
        if (executable == juce::File())
            executable = defaultHelperExecutable();
        helperPath = executable.getFullPathName();

        nlohmann::json trusted = nlohmann::json::array();
        for (const auto& address : options.getTrustedOrigins())
            trusted.push_back(stdString(address));

        nlohmann::json functions = nlohmann::json::array();
        // Function names go to the helper only when native integration is on; otherwise the list
        // is empty.
        if (options.isNativeIntegrationEnabled())
            for (const auto& [name, fn] : options.getNativeFunctions())
                functions.push_back(stdString(name.toString()));

        {
            // An end flag left by a previous helper is cleared, so that new drags wait for this
            // helper's answer.
            std::lock_guard<std::mutex> guard(dragLock);
            helperEnded = false;
        }
        // The new helper's page window is unknown until it sends ready, and its activation state
        // must be sent afresh.
        pageWindow = 0;
        activationSent.reset();
        // The page is drawn at the scale JUCE draws this window at, so both grow together.
        const auto scale = displayScale();
        // The scale becomes the helper's first extra argument. Both callbacks capture this and run
        // on the reader thread, which is one reason helper is the last member and so is destroyed
        // first.
        helper = std::make_unique<HelperProcess>(
            executable.getFullPathName().toStdString(), std::vector<std::string>{juce::String(scale).toStdString()},
            HelperProcess::Callbacks{[this](nlohmann::json m) { received(std::move(m)); }, [this] { ended(); }});

        if (helper->started())
        {
            running = true;
            // The socket id is read and the X server synchronised before init carries that id to
            // the helper.
            const auto socket = embed->getHostWindowID();
            syncWithXServer();
            send({{"t", Protocol::ToHelper::init},
                  {"dataDir", dataDir == juce::File() ? std::string() : stdString(dataDir.getFullPathName())},
                  {"cacheDir", cacheDir == juce::File() ? std::string() : stdString(cacheDir.getFullPathName())},
                  {"socket", std::uint64_t(socket)},
                  {"functions", functions},
                  {"scale", scale},
                  {"devTools", options.areDeveloperToolsEnabled()},
                  {"trusted", trusted}});
            sendHost();
        }
    }

    unsigned long toplevelWindow() const
    {
        auto* peer = owner.getPeer();
        // 0 when the component has no peer, that is, no top-level window.
        return peer != nullptr ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
    }

    // The page's window hears of the app window's activation, and takes its drops.
    void connectPageWindow()
    {
        if (pageWindow == 0)
            return;
        setDropProxy(toplevelWindow(), pageWindow);
        updateActivation();
    }

    void updateActivation()
    {
        auto* peer = owner.getPeer();
        const bool active = peer != nullptr && peer->isFocused();
        // activationSent starts empty, so the first call after a reset always sends; afterwards
        // only changes are sent.
        if (pageWindow == 0 || activationSent == active)
            return;
        activationSent = active;
        sendWindowActivation(pageWindow, active);
    }

    void globalFocusChanged(juce::Component*) override { updateActivation(); }

    // The page's fullscreen is the whole window's. Without a window manager the request for
    // the fullscreen state does nothing, so the window also takes the screen's size itself.
    void setFullscreen(bool on)
    {
        auto* top = owner.getTopLevelComponent();
        // A request for the state already in force does nothing, so boundsBeforeFullscreen is
        // taken only on the way in and is never overwritten by the full-screen bounds.
        if (top == nullptr || on == fullscreen)
            return;
        fullscreen = on;
        Log::write(juce::String("page fullscreen: ") + (on ? "on" : "off"));
        if (on)
        {
            boundsBeforeFullscreen = top->getBounds();
            requestFullscreenState(toplevelWindow(), true);
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(top->getScreenBounds());
            if (display != nullptr)
                top->setBounds(display->totalArea);
        }
        else
        {
            requestFullscreenState(toplevelWindow(), false);
            // Restores the bounds saved when fullscreen began.
            top->setBounds(boundsBeforeFullscreen);
        }
    }

    void componentMovedOrResized(bool, bool) override { placeEmbed(); }
    // A new peer is a new top-level window, so activation is cleared and resent, the drop proxy is
    // set on it, and the helper is told the new owner of its dialogs.
    void componentPeerChanged() override
    {
        placeEmbed();
        activationSent.reset();
        connectPageWindow();
        sendHost();
    }

    // The helper's dialogs belong to the window this component is in.
    void sendHost()
    {
        if (auto* peer = owner.getPeer())
            send({{"t", Protocol::ToHelper::host}, {"xid", std::uint64_t(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()))}});
    }
    void componentVisibilityChanged() override { placeEmbed(); }
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // Reader thread.
    void received(nlohmann::json m)
    {
        // Drag results are handled here rather than queued, because startFileDrag waits on
        // dragAnswered; a queued result could not reach a wait that blocks the thread running
        // dispatch.
        if (text(m, "t") == Protocol::ToApp::dragResult)
        {
            std::lock_guard<std::mutex> guard(dragLock);
            // A missing id reads as 0, which never matches a drag, since ids start at 1.
            dragResults[m.value("id", std::int64_t(0))] = m.value("ok", false);
            dragAnswered.notify_all();
            return;
        }

        {
            std::lock_guard<std::mutex> guard(inboxLock);
            inbox.push_back(std::move(m));
        }
        // After closing is set no update is triggered, so nothing is scheduled on an Impl that is
        // being destroyed.
        if (! closing)
            triggerAsyncUpdate();
    }

    // Reader thread: end of file, a broken stream, or a helper that never started.
    void ended()
    {
        {
            std::lock_guard<std::mutex> guard(dragLock);
            helperEnded = true;
            dragAnswered.notify_all();
        }
        {
            std::lock_guard<std::mutex> guard(inboxLock);
            // The synthetic "ended" message queues behind any messages still in the inbox, so
            // those are dispatched before helperDied runs.
            inbox.push_back({{"t", "ended"}});
        }
        if (! closing)
            triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        juce::Component::SafePointer<WebBrowserComponent> alive(&owner);

        for (;;)
        {
            // One message is taken at a time, and the lock is released before dispatch, so the
            // reader thread can keep queueing while a hook runs.
            nlohmann::json m;
            {
                std::lock_guard<std::mutex> guard(inboxLock);
                if (inbox.empty())
                    return;
                m = std::move(inbox.front());
                inbox.pop_front();
            }

            dispatch(m);

            // A hook may have deleted the component, and this with it.
            if (alive == nullptr)
                return;
        }
    }

    void dispatch(const nlohmann::json& m)
    {
        namespace In = Protocol::ToApp;
        const auto type = text(m, "t");

        if (type == In::pageMessage)
        {
            // The size is taken before the hook runs; it is the amount the helper counts against
            // its budget.
            const auto bytes = text(m, "text").size();
            juce::Component::SafePointer<WebBrowserComponent> alive(&owner);
            pageMessage(m);
            if (alive == nullptr)
                return;
            // Frees the helper to send more: it keeps only a small budget of these in flight.
            send({{"t", Protocol::ToHelper::messageDone}, {"bytes", bytes}});
            // Example: a 2 MiB message triggers malloc_trim, while a 100 KiB one does not.
            if (bytes >= (1u << 20))
                malloc_trim(0); // the copies of a big message go back to the system, not to the heap
        }
        else if (type == In::aboutToLoad)
        {
            const auto id = m.value("id", std::int64_t(0));
            juce::Component::SafePointer<WebBrowserComponent> alive(&owner);
            const bool allow = owner.pageAboutToLoad(utf8(text(m, "url")));
            // If the hook deleted the owner, no decision is sent, since send would reach into the
            // destroyed Impl.
            if (alive != nullptr)
                send({{"t", Protocol::ToHelper::decide}, {"id", id}, {"allow", allow}});
        }
        else if (type == In::committed)
        {
            juce::Component::SafePointer<WebBrowserComponent> alive(&owner);
            // pageReplaced calls the owner's hook, which may delete the component.
            pageReplaced(m.value("gen", std::uint64_t(0)));
            if (alive == nullptr)
                return;
        }
        else if (type == In::finished)
        {
            Log::write("page loaded: " + utf8(text(m, "url")));
            owner.pageFinishedLoading(utf8(text(m, "url")));
        }
        else if (type == In::loadFailed)
        {
            const auto url = text(m, "url"), error = text(m, "error");
            Log::write("page failed to load: " + utf8(url) + " (" + utf8(error) + ")");
            juce::Component::SafePointer<WebBrowserComponent> alive(&owner);
            // The owner's answer decides whether the helper is asked to show the engine's own
            // error page for the failed address.
            const bool showEnginePage = owner.pageLoadHadNetworkError(utf8(error));
            if (alive != nullptr && showEnginePage)
                send({{"t", Protocol::ToHelper::errorPage}, {"url", url}, {"text", error}});
        }
        else if (type == In::ready)
        {
            // The page window arrives with ready; a missing plug reads as 0, and connectPageWindow
            // then does nothing.
            pageWindow = m.value("plug", std::uint64_t(0));
            connectPageWindow();
        }
        else if (type == In::fullscreen)
            setFullscreen(m.value("on", false));
        else if (type == In::permission)
        {
            const auto line = "permission " + juce::String(m.value("allowed", false) ? "allowed" : "denied") + ": "
                            + utf8(text(m, "kind")) + " for " + utf8(text(m, "origin")) + " (" + utf8(text(m, "why")) + ")";
            std::fprintf(stderr, "quibbet browser: %s\n", line.toRawUTF8());
            Log::write(line);
        }
        else if (type == In::newWindow)
            newWindow(m);
        else if (type == In::close)
            owner.windowCloseRequest();
        else if (type == In::log)
            Log::write(utf8(text(m, "text")));
        else if (type == In::evalResult)
            evaluationResult(m);
        else if (type == In::folderChosen)
        {
            // Only an answer to the latest dialog is used: one that carries an older id, or
            // arrives after the callback was already taken or cleared, is dropped.
            if (m.value("id", std::int64_t(0)) != lastFolderDialog || ! folderChosen)
                return;
            // The callback is taken out before it runs, so a chooseFolder called from inside it
            // keeps its own new callback.
            auto done = std::move(folderChosen);
            folderChosen = nullptr;
            const auto path = text(m, "path");
            // A null path (a cancel) reads as empty; it and any relative path give an empty File.
            done(path.empty() || path[0] != '/' ? juce::File() : juce::File(utf8(path)));
        }
        else if (type == "ended")
            helperDied();
    }

    // Pages get new windows only when the user asked in the web app's own page, and not in a
    // flood: a page looping over window.open would otherwise start a program per call.
    void newWindow(const nlohmann::json& m)
    {
        const auto url = utf8(text(m, "url"));
        const char* refusal = nullptr;
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // The checks run in this order and the first failure names the refusal: gesture, trusted
        // source, top frame, then at most one per second.
        if (! m.value("gesture", false))
            refusal = "no user gesture";
        else if (! isTrustedOrigin(utf8(text(m, "source")), options.getTrustedOrigins()))
            refusal = "not asked by a trusted page";
        else if (! m.value("topFrame", false))
            refusal = "asked from a frame, not the web app's top page";
        else if (lastNewWindow > 0 && now - lastNewWindow < 1000.0)
            refusal = "more than one a second";

        if (refusal != nullptr)
        {
            std::fprintf(stderr, "quibbet browser: new window refused (%s)\n", refusal);
            Log::write("new window refused: " + url + " (" + refusal + ")");
            return;
        }
        // Only an accepted window moves lastNewWindow, so refused attempts do not delay the next
        // allowed one.
        lastNewWindow = now;
        owner.newWindowAttemptingToLoad(url);
    }

    void pageMessage(const nlohmann::json& m)
    {
        const auto uri = utf8(text(m, "uri"));
        // Trust is checked before anything is parsed, so text from an untrusted page is never
        // parsed.
        if (! isTrustedOrigin(uri, options.getTrustedOrigins()))
        {
            std::fprintf(stderr, "quibbet browser: page message from %s refused (not a trusted origin)\n",
                         uri.toRawUTF8());
            Log::write("page message refused: " + uri + " is not a trusted origin");
            return;
        }

        const auto body = text(m, "text");
        auto message = PageJson::parse(body);
        if (! message)
        {
            std::fprintf(stderr, "quibbet browser: page message of %zu bytes dropped (not JSON, or nested too deeply)\n",
                         body.size());
            Log::write("page message dropped: " + juce::String(body.size()) + " bytes, not JSON or nested too deeply");
            return;
        }

        if (message->getProperty("eventId", {}).toString() != "__juce__invoke" || ! options.isNativeIntegrationEnabled())
            return;

        const auto payload = message->getProperty("payload", {});
        const auto name = payload.getProperty("name", {}).toString();
        const auto& functions = options.getNativeFunctions();
        // An empty name is never looked up, since a juce::Identifier may not be empty.
        const auto found = name.isEmpty() ? functions.end() : functions.find(juce::Identifier(name));
        if (found == functions.end())
            return; // unknown functions are not answered, as in JUCE

        NativeFunctionArgs args;
        // When params is missing or not an array, the function gets empty arguments.
        if (auto* params = payload.getProperty("params", {}).getArray())
            args = *params;

        // The completion goes to the native function, which may call it later, from any thread, or
        // not at all.
        found->second(args, makeCompletion(payload.getProperty("resultId", {}), m.value("gen", std::uint64_t(0))));
    }

    NativeFunctionCompletion makeCompletion(const juce::var& resultId, std::uint64_t generation)
    {
        // A weak reference: once the helper's channel is gone, a late completion sends nothing and
        // does not keep the pipe alive.
        std::weak_ptr<HelperChannel> channel = helper->channel();
        // called makes the completion single-shot; exchange lets only the first call, from any
        // thread, go on.
        auto called = std::make_shared<std::atomic<bool>>(false);
        // The result id is written as JSON text once, here, and pasted into every reply unchanged.
        const auto idText = PageJson::write(resultId);

        return [channel, called, idText, generation](juce::var result) {
            if (called->exchange(true))
                return;
            if (auto target = channel.lock())
            {
                // Example: resultId 7 and result "ok" give {"promiseId":7,"result":"ok"}.
                const auto json = "{\"promiseId\":" + idText + ",\"result\":" + PageJson::write(result) + "}";
                // The generation travels with the reply, matching the gen of the page message that
                // made the call.
                target->send({{"t", Protocol::ToHelper::complete}, {"gen", generation}, {"json", json}});
            }
        };
    }

    void evaluationResult(const nlohmann::json& m)
    {
        // An unknown id, from a call without a callback or one cleared after a crash, is ignored.
        const auto it = evaluations.find(m.value("id", std::int64_t(0)));
        if (it == evaluations.end())
            return;
        // The entry is erased before the callback runs, so the callback may start new evaluations
        // freely.
        auto callback = std::move(it->second);
        evaluations.erase(it);

        using Error = EvaluationResult::Error;
        if (m.contains("error"))
        {
            Error error;
            // Any errorType other than "javascript" counts as an unsupported return type.
            error.type = text(m, "errorType") == "javascript" ? Error::Type::javascript : Error::Type::unsupportedReturnType;
            error.message = utf8(text(m, "error"));
            callback(EvaluationResult(error));
        }
        else if (m.value("undefined", false))
            callback(EvaluationResult(juce::var()));
        else if (auto value = PageJson::parse(text(m, "json")))
            callback(EvaluationResult(*value));
        else
        {
            Error error;
            error.type = Error::Type::unsupportedReturnType;
            error.message = "the result is not JSON, or nested too deeply";
            callback(EvaluationResult(error));
        }
    }

    void helperDied()
    {
        // Once a failure has been reported and no helper runs, further end notices are ignored.
        if (! running && diedReported)
            return;

        const bool wasRunning = running;
        running = false;
        // Pending evaluations and the folder callback are dropped without being called.
        evaluations.clear();
        folderChosen = nullptr;
        if (helper->channel() != nullptr)
            helper->channel()->close();

        // Not running here means the helper never started: the start error is reported and no new
        // start is tried.
        if (! wasRunning)
        {
            diedReported = true;
            failure = "its browser helper " + helperPath + " could not be started: " + utf8(helper->startError());
            Log::write("browser failed: " + failure);
            owner.onHelperDied();
            return;
        }

        // A helper that keeps dying would otherwise be restarted in a tight loop.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // Restart times older than 30 s are forgotten. Example: deaths at 0 s, 10 s and 20 s each
        // restart; a fourth at 25 s gives up with "stopped 4 times", while one at 35 s finds only
        // two recent starts and restarts.
        while (! restarts.empty() && now - restarts.front() > 30000.0)
            restarts.pop_front();
        const bool restart = restarts.size() < 3;
        std::fprintf(stderr, "quibbet browser: the web helper (pid %d) died; pending calls were dropped%s\n",
                     int(helper->processId()), restart ? ", starting a new one" : "");
        Log::write("browser crashed: the web helper (pid " + juce::String(int(helper->processId())) + ") died");

        // Reaps the old process: no zombie is left.
        helper.reset();
        if (fullscreen)
            setFullscreen(false);
        if (! restart)
        {
            diedReported = true;
            failure = "its browser helper " + helperPath + " stopped " + juce::String(int(restarts.size()) + 1)
                      + " times within 30 s";
            Log::write("browser failed: " + failure);
            owner.onHelperDied();
            return;
        }

        restarts.push_back(now);
        Log::write("browser restarted: a new web helper replaces the one that died");
        startHelper();
        // Called after startHelper, so the new helper's generation is 0 and the page count moves
        // on; calls pinned to the old page then fail.
        pageReplaced(0); // the page that was shown has gone with its helper
        // If the new helper did not start, running is false, and the second helperDied call takes
        // the not-started path and reports the failure.
        if (running)
            owner.onHelperRestarted();
        else
            helperDied();
    }

    WebBrowserComponent& owner;
    Options options;
    std::unique_ptr<juce::XEmbedComponent> embed;
    juce::File dataDir, cacheDir;
    juce::String helperPath, failure;

    bool running = false, diedReported = false;
    // The helper's page window (its GtkPlug), once it is ready; and what it last heard.
    unsigned long pageWindow = 0;
    std::optional<bool> activationSent;
    bool fullscreen = false;
    juce::Rectangle<int> boundsBeforeFullscreen;
    double lastNewWindow = 0;
    std::deque<double> restarts;
    // Atomic, because the reader thread reads it while the destructor sets it.
    std::atomic<bool> closing{false};
    std::int64_t nextEvaluationId = 1;
    std::uint64_t page = 0;             // counts the documents shown, across helpers
    std::uint64_t helperGeneration = 0; // the current helper's number for the document shown
    // Touched only on the message thread, by evaluate, evaluationResult and helperDied.
    std::map<std::int64_t, EvaluationCallback> evaluations;
    std::int64_t lastFolderDialog = 0;
    std::function<void(juce::File)> folderChosen;

    std::mutex inboxLock;
    std::deque<nlohmann::json> inbox;

    std::mutex dragLock;
    std::condition_variable dragAnswered;
    std::int64_t lastDragId = 0;
    std::map<std::int64_t, bool> dragResults;
    // Guarded by dragLock, like dragResults; set by ended and cleared by each startHelper.
    bool helperEnded = false;

    // Last: its reader thread calls into the members above.
    std::unique_ptr<HelperProcess> helper;
};

const char* const WebBrowserComponent::pageCrashedError = Protocol::pageCrashedError;

WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent(Options{}) {}

WebBrowserComponent::WebBrowserComponent(const Options& options)
{
    // Opaque, because paint always fills the whole area with white.
    setOpaque(true);
    impl = std::make_unique<Impl>(*this, options);
}

// The Impl destructor stops and reaps the helper before the component's own members go.
WebBrowserComponent::~WebBrowserComponent() = default;

void WebBrowserComponent::goToURL(const juce::String& url, const juce::StringArray* headers, const juce::MemoryBlock* postData)
{
    impl->goToURL(url, headers, postData);
}

void WebBrowserComponent::stop() { impl->send({{"t", Protocol::ToHelper::stop}}); }
void WebBrowserComponent::goBack() { impl->send({{"t", Protocol::ToHelper::back}}); }
void WebBrowserComponent::goForward() { impl->send({{"t", Protocol::ToHelper::forward}}); }
void WebBrowserComponent::refresh() { impl->send({{"t", Protocol::ToHelper::reload}}); }

void WebBrowserComponent::evaluateJavascript(const juce::String& script, EvaluationCallback callback)
{
    impl->evaluate(script, std::move(callback));
}

void WebBrowserComponent::evaluateJavascriptOnPage(std::uint64_t page, const juce::String& script,
                                                   EvaluationCallback callback)
{
    impl->evaluate(script, std::move(callback), page);
}

std::uint64_t WebBrowserComponent::getPage() const { return impl->currentPage(); }

void WebBrowserComponent::chooseFolder(const juce::String& title, const juce::File& folder,
                                       std::function<void(juce::File)> done)
{
    impl->chooseFolder(title, folder, std::move(done));
}

bool WebBrowserComponent::startFileDrag(const juce::StringArray& fullPaths) { return impl->startFileDrag(fullPaths); }
bool WebBrowserComponent::isHelperRunning() const { return impl->isRunning(); }
juce::String WebBrowserComponent::getHelperFailure() const { return impl->getFailure(); }

void WebBrowserComponent::resized() { impl->resized(); }
void WebBrowserComponent::visibilityChanged() { impl->updateVisibility(); }
void WebBrowserComponent::parentHierarchyChanged() { impl->updateVisibility(); }
void WebBrowserComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colours::white); }

} // namespace QB::Browser
