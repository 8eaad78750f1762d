/*
 * Test fixture for a browser component. SetUp serves JUCE's frontend scripts from a loopback
 * server and points XDG_STATE_HOME at a fresh user-data folder. makeBrowser then puts a browser
 * into a shown window, and the helpers load pages, run scripts and read the app log by pumping the
 * message loop until a condition holds or a timeout passes. TearDown destroys the browser, window
 * and server in that order, then puts XDG_STATE_HOME back. Free helpers find child processes
 * through /proc and read a screen pixel through a Python script.
 */
#include "BrowserFixture.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace QB::Test
{
namespace
{
// A missing or unreadable file gives an empty string. SetUp takes that to mean the library is
// absent, and the /proc readers take it as a process that has gone.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

void BrowserFixture::SetUp()
{
    server = std::make_unique<HttpServer>();
    // Served under /juce/, the path the module script in nativePage imports from.
    for (const char* name : {"index.js", "check_native_interop.js"})
    {
        const auto body = readFile(std::string(QB_TEST_FRONTEND_DIR) + "/" + name);
        ASSERT_FALSE(body.empty()) << "JUCE's frontend library is missing; run scripts/setup.sh";
        server->route(std::string("/juce/") + name, response("text/javascript", body));
    }

    // A fresh name for each test, so runs never share browser user data.
    userData = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qb-browser-test", "");
    userData.createDirectory();
    // Saved so TearDown can restore it; an empty value is treated as unset.
    savedStateHome = juce::SystemStats::getEnvironmentVariable("XDG_STATE_HOME", {});
    setenv("XDG_STATE_HOME", userData.getChildFile("state").getFullPathName().toRawUTF8(), 1);
}

void BrowserFixture::TearDown()
{
    // The browser goes before the window that holds it, and both before the server its page talks
    // to.
    browser.reset();
    window.reset();
    server.reset();
    if (savedStateHome.isEmpty())
        unsetenv("XDG_STATE_HOME");
    else
        setenv("XDG_STATE_HOME", savedStateHome.toRawUTF8(), 1);
    userData.deleteRecursively();
}

// Each non-empty log line minus everything up to its first space; a line with no space gives an
// empty event.
juce::StringArray BrowserFixture::logEvents() const
{
    juce::StringArray events;
    for (const auto& line : juce::StringArray::fromLines(
             userData.getChildFile("state/Quibbet/quibbet.log").loadFileAsString()))
        if (line.isNotEmpty())
            events.add(line.fromFirstOccurrenceOf(" ", false, false));
    return events;
}

// Re-reads the whole log on each poll and counts the events that begin with the prefix.
bool BrowserFixture::waitForLog(const juce::String& eventStart, int count, int timeoutMs)
{
    return waitFor([&] {
        int found = 0;
        for (const auto& event : logEvents())
            found += event.startsWith(eventStart) ? 1 : 0;
        return found >= count;
    }, timeoutMs);
}

QB::Browser::WebBrowserComponent::Options BrowserFixture::defaultOptions() const
{
    using Options = QB::Browser::WebBrowserComponent::Options;
    // The method is const, so a pointer to the counter is taken through const_cast for the native
    // functions to increment.
    auto* calls = const_cast<std::atomic<int>*>(&nativeCalls);

    return Options{}
        .withBackend(Options::Backend::webview2)
        .withNativeIntegrationEnabled()
        .withWinWebView2Options(Options::WinWebView2{}.withUserDataFolder(userData))
        .withTrustedOrigin(juce::String(server->url("/")))
        .withNativeFunction("echo", [calls](const juce::Array<juce::var>& args, auto completion) {
            ++*calls;
            completion(args.isEmpty() ? juce::var() : args[0]);
        })
        .withNativeFunction("echoTwice", [calls](const juce::Array<juce::var>& args, auto completion) {
            ++*calls;
            completion(args[0]);
            completion("second"); // ignored: a completion answers once
        })
        .withNativeFunction("fromWorker", [calls](const juce::Array<juce::var>& args, auto completion) {
            ++*calls;
            const auto text = args[0].toString();
            // The completion runs on a detached thread, so the answer arrives off the message
            // thread; the text is copied into that thread.
            std::thread([completion, text] { completion("worker:" + text); }).detach();
        });
}

void BrowserFixture::makeBrowser(QB::Browser::WebBrowserComponent::Options options)
{
    window = std::make_unique<juce::Component>("test window");
    window->setOpaque(true);
    window->setBounds(0, 0, 640, 480);
    browser = std::make_unique<RecordingBrowser>(options);
    browser->setBounds(window->getLocalBounds());
    window->addAndMakeVisible(*browser);
    window->addToDesktop(0);
    window->setVisible(true);
    window->toFront(true);
}

// Checks the condition and, while it is false, runs the message loop 5 ms at a time so callbacks
// can arrive. The condition is checked before the deadline, so a timeout of 0 still makes one
// check.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

bool BrowserFixture::loadAndWait(const std::string& path)
{
    const auto url = juce::String(server->url(path));
    browser->goToURL(url);
    // Waits until the browser's finished list holds exactly the URL that was requested.
    return waitFor([&] { return browser->finished.contains(url); });
}

std::unique_ptr<QB::Browser::WebBrowserComponent::EvaluationResult> BrowserFixture::evaluate(const juce::String& script)
{
    std::unique_ptr<QB::Browser::WebBrowserComponent::EvaluationResult> result;
    browser->evaluateJavascript(script, [&](auto r) {
        result = std::make_unique<QB::Browser::WebBrowserComponent::EvaluationResult>(std::move(r));
    });
    // If no answer comes before the timeout, the result stays null and the caller receives null.
    waitFor([&] { return result != nullptr; });
    return result;
}

juce::var BrowserFixture::evaluateValue(const juce::String& script)
{
    auto r = evaluate(script);
    if (r == nullptr || r->getResult() == nullptr)
    {
        ADD_FAILURE() << "script failed: " << script << ": "
                      << (r != nullptr && r->getError() != nullptr ? r->getError()->message : juce::String("no answer"));
        return {};
    }
    return *r->getResult();
}

bool BrowserFixture::waitForScript(const juce::String& condition, int timeoutMs)
{
    // !!(...) makes the script's value a boolean; a script error or no answer counts as false, so
    // polling goes on.
    return waitFor([&] { auto r = evaluate("!!(" + condition + ")"); return r && r->getResult() && bool(*r->getResult()); },
                   timeoutMs);
}

std::string BrowserFixture::nativePage(const std::string& extraBody)
{
    // Once the module has loaded, the page exposes callNative and sets nativeReady, which tests
    // can wait for.
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>native</title>
<script type="module">
import { getNativeFunction } from "/juce/index.js";
window.callNative = (name, ...args) => getNativeFunction(name)(...args);
window.nativeReady = true;
</script></head><body>)" + extraBody + "</body></html>";
}

void BrowserFixture::servePage(const std::string& path, const std::string& html)
{
    server->route(path, response("text/html; charset=utf-8", html));
}

// Expects "r g b" from the script; a failed start or any other output gives a default Colour.
juce::Colour screenPixel(int x, int y)
{
    juce::ChildProcess grab;
    const juce::String script = juce::String(QB_TEST_BROWSER_DIR) + "/screen_pixel.py";
    if (! grab.start(juce::StringArray{"/usr/bin/python3", script, juce::String(x), juce::String(y)}))
        return {};
    const auto rgb = juce::StringArray::fromTokens(grab.readAllProcessOutput().trim(), " ", "");
    if (rgb.size() != 3)
        return {};
    return juce::Colour(juce::uint8(rgb[0].getIntValue()), juce::uint8(rgb[1].getIntValue()),
                        juce::uint8(rgb[2].getIntValue()));
}

int runCommand(const juce::String& command)
{
    return std::system(command.toRawUTF8());
}

std::vector<int> childProcesses(int parentPid)
{
    std::vector<int> children;
    if (auto* dir = opendir("/proc"))
    {
        while (auto* entry = readdir(dir))
        {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            // Fields after the command name, which may hold spaces: state, then the parent.
            const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
            // Searches from the end because the command name itself may hold ')'; close + 2 skips
            // ") " to reach the state field.
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 2));
            char state = 0;
            int ppid = 0;
            fields >> state >> ppid;
            // Zombies are left out: they have exited but have not been reaped.
            if (ppid == parentPid && state != 'Z')
                children.push_back(pid);
        }
        closedir(dir);
    }
    return children;
}

bool processAlive(int pid)
{
    const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // A missing stat file or a zombie counts as not alive.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool waitUntilAllGone(const std::vector<int>& pids)
{
    return waitUntil([&] {
        for (int pid : pids)
            if (processAlive(pid))
                return false;
        return true;
    });
}

int helperProcessId()
{
    for (int pid : childProcesses(int(getpid())))
        if (readFile("/proc/" + std::to_string(pid) + "/comm").rfind("quibbet-web-hel", 0) == 0)
            return pid;
    return 0;
}

} // namespace QB::Test
