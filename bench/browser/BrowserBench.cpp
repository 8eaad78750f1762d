// browser_bench: how long a page waits for a native function's answer (p50, p99 over 1000
// sequential calls, plus 1000 back to back), and how long from building the component to its
// first finished page. Pages come from Python's standard file server on the loopback
// address; run under X (e.g. xvfb-run).
#include "browser/WebBrowserComponent.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
using Browser = QB::Browser::WebBrowserComponent;

class FirstLoadBrowser : public Browser
{
public:
    using Browser::Browser;
    void pageFinishedLoading(const juce::String&) override { ++finished; }
    int finished = 0;
};

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

juce::var evaluate(Browser& browser, const juce::String& script)
{
    juce::var out;
    bool done = false;
    browser.evaluateJavascript(script, [&](Browser::EvaluationResult r) {
        if (r.getResult() != nullptr)
            out = *r.getResult();
        done = true;
    });
    pumpUntil([&] { return done; });
    return out;
}

// Serves `root` on 127.0.0.1 at a free port; the server goes with the object.
struct FileServer
{
    explicit FileServer(const juce::File& root)
    {
        const auto script = "import http.server, functools, sys\n"
                            "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                            "h.func.log_message = lambda *a: None\n"
                            "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                            "print(s.server_address[1], flush=True)\n"
                            "s.serve_forever()\n";
        if (! process.start(juce::StringArray { "python3", "-c", script, root.getFullPathName() }, juce::ChildProcess::wantStdOut))
            return;
        // The port is the first line the server prints.
        juce::String line;
        char c = 0;
        while (process.readProcessOutput(&c, 1) == 1 && c != '\n')
            line << c;
        port = line.getIntValue();
    }
    ~FileServer() { process.kill(); }

    juce::String url(const juce::String& path) const { return "http://127.0.0.1:" + juce::String(port) + path; }

    juce::ChildProcess process;
    int port = 0;
};

const char* page = R"(<!doctype html><meta charset=utf-8><title>bench</title>
<script type="module">
import { getNativeFunction } from "/juce/index.js";
const echo = getNativeFunction("echo");
window.ready = true;
window.sequential = async (n) => {
    const times = [];
    for (let i = 0; i < n; ++i)
        times.push(await echo(i));
    window.result = times.length;
};
window.burst = async (n) => {
    const t = performance.now();
    await Promise.all(Array.from({ length: n }, (_, i) => echo(i)));
    window.burstMs = performance.now() - t;
};
</script>)";
} // namespace

int main()
{
    // A standalone program, as the app is: JUCE then installs its own X error handlers (under a
    // bare Xvfb some window-manager requests fail harmlessly).
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;

    const auto site = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qb-browser-bench-site", "");
    site.getChildFile("juce").createDirectory();
    for (const char* name : {"index.js", "check_native_interop.js"})
        juce::File(QB_FRONTEND_DIR).getChildFile(name).copyFileTo(site.getChildFile("juce").getChildFile(name));
    site.getChildFile("bench.html").replaceWithText(page);
    FileServer server(site);
    if (server.port == 0)
    {
        std::fprintf(stderr, "browser_bench: the page server did not start\n");
        return 1;
    }

    // WebKit coarsens performance.now() to a millisecond, so the round trip is timed here: in a
    // loop of sequential calls, the time between one call arriving and the next is one full
    // trip, answer to the page and the page's next call back.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    arrivals.reserve(4096);

    const auto data = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qb-browser-bench", "");
    const auto options = Browser::Options{}
                             .withNativeIntegrationEnabled()
                             .withWinWebView2Options(Browser::Options::WinWebView2{}.withUserDataFolder(data))
                             .withTrustedOrigin(server.url("/"))
                             .withNativeFunction("echo", [&arrivals](const juce::Array<juce::var>& args, auto completion) {
                                 arrivals.push_back(std::chrono::steady_clock::now());
                                 completion(args.isEmpty() ? juce::var() : args[0]);
                             });

    juce::Component window;
    window.setBounds(0, 0, 800, 600);
    window.addToDesktop(0);
    window.setVisible(true);

    // Construction to first finished load, a few times over (the first includes WebKit's own
    // start-up of its processes from cold files).
    std::vector<double> startMs;
    for (int run = 0; run < 5; ++run)
    {
        const auto t0 = std::chrono::steady_clock::now();
        FirstLoadBrowser browser(options);
        browser.setBounds(window.getLocalBounds());
        window.addAndMakeVisible(browser);
        browser.goToURL(server.url("/bench.html"));
        if (! pumpUntil([&] { return browser.finished > 0; }))
        {
            std::fprintf(stderr, "browser_bench: the page did not load\n");
            return 1;
        }
        startMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        window.removeChildComponent(&browser);
    }

    FirstLoadBrowser browser(options);
    browser.setBounds(window.getLocalBounds());
    window.addAndMakeVisible(browser);
    browser.goToURL(server.url("/bench.html"));
    pumpUntil([&] { return browser.finished > 0; });
    pumpUntil([&] { return bool(evaluate(browser, "!!window.ready")); });

    arrivals.clear();
    evaluate(browser, "window.result = null; sequential(1001); 0");
    pumpUntil([&] { return bool(evaluate(browser, "window.result !== null")); }, 120000);
    std::vector<double> tripMs;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        tripMs.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    std::sort(tripMs.begin(), tripMs.end());
    if (tripMs.size() < 1000)
    {
        std::fprintf(stderr, "browser_bench: only %zu round trips measured\n", tripMs.size());
        return 1;
    }

    evaluate(browser, "window.burstMs = null; burst(1000); 0");
    pumpUntil([&] { return bool(evaluate(browser, "window.burstMs !== null")); }, 120000);
    const double burstMs = evaluate(browser, "window.burstMs");

    auto sorted = startMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("construction to first finished load: first %.0f ms, median %.0f ms, min %.0f ms, max %.0f ms (5 runs)\n",
                startMs[0], sorted[2], sorted[0], sorted[4]);
    std::printf("native call round trip, 1000 sequential calls: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                tripMs[tripMs.size() / 2], tripMs[tripMs.size() * 99 / 100], tripMs.back());
    std::printf("1000 calls back to back: %.1f ms in all (%.3f ms per call)\n", burstMs, burstMs / 1000.0);

    window.removeAllChildren();
    data.deleteRecursively();
    site.deleteRecursively();
    return 0;
}
