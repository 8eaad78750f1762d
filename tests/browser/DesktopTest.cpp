// What a person sees and does: the page's pixels inside the window, the page following the
// component's size, visibility and placement, typing into the page, and dragging files out.
#include "BrowserFixture.h"

#include <cstdio>
#include <fcntl.h>
#include <future>
#include <unistd.h>
#include <nlohmann/json.hpp>

using namespace QB::Test;

namespace
{
const juce::Colour pageColour(0x22, 0xaa, 0x44);

std::string colouredPage(const std::string& body = {})
{
    return "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0;height:100%;background:#22aa44}"
           "</style></head><body>" + body + "</body></html>";
}

bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) < 8 && std::abs(a.getGreen() - b.getGreen()) < 8
        && std::abs(a.getBlue() - b.getBlue()) < 8;
}
} // namespace

class BrowserDesktop : public BrowserFixture
{
protected:
    // Runs xdotool (or any command) while the message loop keeps turning.
    int runWhilePumping(const juce::String& command)
    {
        auto done = std::async(std::launch::async, [command] { return runCommand(command); });
        waitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
        return done.get();
    }

    bool pageColourAt(juce::Point<int> p, int timeoutMs = 20000)
    {
        return waitFor([&] { return near(screenPixel(p.x, p.y), pageColour); }, timeoutMs);
    }

    juce::Point<int> browserCentre() const { return browser->getScreenBounds().getCentre(); }

    // Right-clicks the page's centre with the window focused; true once the menu is drawn over the
    // page, below and right of the pointer, so keys go to it.
    bool openMenuAtCentre()
    {
        const auto id = juce::String((juce::pointer_sized_int) window->getPeer()->getNativeHandle());
        if (runWhilePumping("xdotool windowfocus --sync " + id) != 0)
            return false;
        const auto centre = browserCentre();
        if (runWhilePumping("xdotool mousemove " + juce::String(centre.x) + " " + juce::String(centre.y) + " click 3") != 0)
            return false;
        return waitFor([&] { return ! near(screenPixel(centre.x + 30, centre.y + 12), pageColour); });
    }
};

TEST_F(BrowserDesktop, PagePixelsShowInsideTheWindowAndFollowItsSize)
{
    servePage("/page.html", colouredPage());
    makeBrowser(defaultOptions());
    ASSERT_TRUE(loadAndWait("/page.html"));

    EXPECT_TRUE(pageColourAt(browserCentre()));
    EXPECT_TRUE(pageColourAt(browser->getScreenBounds().getBottomRight() - juce::Point<int>(5, 5)));
    EXPECT_FALSE(near(screenPixel(browser->getScreenBounds().getRight() + 20, 20), pageColour));

    browser->setSize(320, 200);
    EXPECT_TRUE(waitForScript("window.innerWidth === 320 && window.innerHeight === 200"));
    EXPECT_TRUE(waitFor([&] { return ! near(screenPixel(browser->getScreenX() + 400, browser->getScreenY() + 300), pageColour); }));

    browser->setVisible(false);
    EXPECT_TRUE(waitFor([&] { return ! near(screenPixel(browserCentre().x, browserCentre().y), pageColour); }));
    browser->setVisible(true);
    EXPECT_TRUE(pageColourAt(browserCentre()));
}

TEST_F(BrowserDesktop, OutOfViewPlacementKeepsThePageLoadedAndWorking)
{
    servePage("/app.html", nativePage("<style>html,body{margin:0;height:100%;background:#22aa44}</style>"));
    makeBrowser(defaultOptions());
    // Where the app's container keeps the browser until its home page has loaded.
    browser->setTopLeftPosition(window->getWidth(), window->getHeight());
    ASSERT_TRUE(loadAndWait("/app.html"));
    ASSERT_TRUE(waitForScript("window.nativeReady"));

    evaluate("window.out = null; callNative('echo', 'hidden').then(r => { window.out = r; }); 0");
    ASSERT_TRUE(waitForScript("window.out === 'hidden'"));
    EXPECT_FALSE(near(screenPixel(window->getScreenBounds().getCentreX(), window->getScreenBounds().getCentreY()), pageColour));

    browser->setTopLeftPosition(0, 0);
    EXPECT_TRUE(pageColourAt(browserCentre()));
    EXPECT_EQ(server->hits("/app.html"), 1); // shown as it was, not loaded again
    EXPECT_EQ(evaluateValue("window.out").toString(), "hidden");
}

TEST_F(BrowserDesktop, ClickedLinksAskForNewWindowsOnlyFromTrustedPagesAndOnceASecond)
{
    const auto link = colouredPage("<a target=_blank href=\"/other.html\" style=\"display:block;height:100%\"></a>");
    servePage("/start.html", link);
    makeBrowser(defaultOptions());
    ASSERT_TRUE(loadAndWait("/start.html"));
    ASSERT_TRUE(pageColourAt(browserCentre()));

    const auto click = "xdotool mousemove " + juce::String(browserCentre().x) + " " + juce::String(browserCentre().y)
                     + " click 1";
    // The component allows one new window a second; this waits out that rule's time since the
    // last one it allowed (seen here a little after it decided).
    double allowed = 0;
    const auto aSecondAfterTheLast = [&] {
        return waitFor([&] { return juce::Time::getMillisecondCounterHiRes() > allowed + 1100; }, 5000);
    };
    const auto other = juce::String(server->url("/other.html"));

    ASSERT_EQ(runWhilePumping(click), 0);
    ASSERT_TRUE(waitFor([&] { return browser->newWindows.size() == 1; }));
    allowed = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ(browser->newWindows[0], other);

    ASSERT_EQ(runWhilePumping(click), 0); // at once: too soon
    EXPECT_TRUE(waitForLog("new window refused: " + other + " (more than one a second)")) << logEvents().joinIntoString("\n");
    ASSERT_TRUE(aSecondAfterTheLast());
    ASSERT_EQ(runWhilePumping(click), 0);
    ASSERT_TRUE(waitFor([&] { return browser->newWindows.size() == 2; }));
    allowed = juce::Time::getMillisecondCounterHiRes();

    // The same page under another host name is not trusted, clicked or not; a second after the
    // last new window, so nothing but that can be the reason.
    const auto foreign = juce::String(server->url("/start.html")).replace("127.0.0.1", "localhost");
    browser->goToURL(foreign);
    ASSERT_TRUE(waitFor([&] { return browser->finished.contains(foreign); }));
    ASSERT_TRUE(aSecondAfterTheLast());
    ASSERT_EQ(runWhilePumping(click), 0);
    EXPECT_TRUE(waitForLog("new window refused: " + other.replace("127.0.0.1", "localhost") + " (not asked by a trusted page)"))
        << logEvents().joinIntoString("\n");
    // Each click was one decision, and every one of them is in by now.
    EXPECT_EQ(browser->newWindows.size(), 2);
}

TEST_F(BrowserDesktop, TypingReachesATextFieldInThePage)
{
    servePage("/form.html", "<!doctype html><body style=\"margin:0;height:100vh;background:#22aa44\"><input id=field style=\"width:300px;height:40px\">"
                            "<button id=b onclick=\"window.clicked=true\" style=\"width:100px;height:40px\">b</button></body>");
    makeBrowser(defaultOptions());
    ASSERT_TRUE(loadAndWait("/form.html"));
    // A finished load is not yet a painted page: the click waits for the page's pixels.
    ASSERT_TRUE(pageColourAt(browserCentre()));

    // Under Xvfb no window manager gives the window focus when it is clicked; do it as one would.
    const auto id = juce::String((juce::pointer_sized_int) window->getPeer()->getNativeHandle());
    ASSERT_EQ(runWhilePumping("xdotool windowfocus --sync " + id), 0);

    const auto field = browser->getScreenPosition() + juce::Point<int>(150, 20);
    ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(field.x) + " " + juce::String(field.y) + " click 1"), 0);
    ASSERT_TRUE(waitForScript("document.activeElement && document.activeElement.id === 'field'"));
    ASSERT_EQ(runWhilePumping("xdotool type --delay 30 'Hello Quibbet 42'"), 0);
    EXPECT_TRUE(waitForScript("document.getElementById('field').value === 'Hello Quibbet 42'"))
        << evaluateValue("document.getElementById('field').value").toString();
}

class BrowserFileDrag : public BrowserDesktop
{
protected:
    void SetUp() override
    {
        BrowserDesktop::SetUp();
        // The shared drop target reports on standard output, one JSON line per thing it sees.
        drops = userData.getChildFile("drops.jsonl");
        const auto command = "exec /usr/bin/python3 '" + juce::String(QB_TEST_SUPPORT_DIR) + "/drop_target.py' "
                             + juce::String(targetArea.getX()) + " " + juce::String(targetArea.getY()) + " "
                             + juce::String(targetArea.getWidth()) + " " + juce::String(targetArea.getHeight())
                             + " > '" + drops.getFullPathName() + "'";
        target = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE(target->start(juce::StringArray{"/bin/sh", "-c", command}, 0));
        ASSERT_TRUE(waitFor([&] { return ! reports("ready").empty(); }));

        files = {userData.getChildFile("take 1 \xC3\xA9t\xC3\xA9.wav").getFullPathName(),
                 userData.getChildFile("mix #2 100%.wav").getFullPathName()};
        for (const auto& f : files)
            ASSERT_TRUE(juce::File(f).replaceWithText("RIFF"));

        auto options = defaultOptions().withNativeFunction("drag", [this](const juce::Array<juce::var>&, auto completion) {
            completion(browser->startFileDrag(files));
        });
        servePage("/drag.html", nativePage(R"(
            <div id=grab style="position:fixed;left:0;top:0;width:300px;height:300px;background:#3366cc"></div>
            <button id=after style="position:fixed;left:320px;top:0;width:100px;height:60px">after</button>
            <script>
            window.dragResults = []; window.clicks = 0; window.dragOnClick = false;
            document.getElementById('after').addEventListener('click', () => window.clicks++);
            const go = () => callNative('drag').then(ok => window.dragResults.push(ok));
            const grab = document.getElementById('grab');
            grab.addEventListener('mousedown', e => {
                if (e.button !== 0) return;
                e.preventDefault();
                if (! window.dragOnClick) go();
            });
            grab.addEventListener('click', () => { if (window.dragOnClick) go(); });
            </script>)"));
        makeBrowser(options);
        ASSERT_TRUE(loadAndWait("/drag.html"));
        ASSERT_TRUE(waitForScript("window.nativeReady"));
        // Presses go where the page is painted: wait for the grab area's pixels.
        const auto grab = browser->getScreenPosition() + juce::Point<int>(150, 150);
        ASSERT_TRUE(waitFor([&] { return near(screenPixel(grab.x, grab.y), juce::Colour(0x33, 0x66, 0xcc)); }));
    }

    void TearDown() override
    {
        if (target != nullptr)
            target->kill();
        BrowserDesktop::TearDown();
    }

    // The drop target's reports of one kind, in order; a line still being written is skipped.
    std::vector<nlohmann::json> reports(const char* kind) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& line : juce::StringArray::fromLines(drops.loadFileAsString()))
        {
            const auto report = nlohmann::json::parse(line.toStdString(), nullptr, false);
            if (report.is_object() && report.contains(kind))
                out.push_back(report[kind]);
        }
        return out;
    }

    std::vector<nlohmann::json> received() const { return reports("drop"); }

    // Press inside the page, move in a dozen steps to the target, release: as a hand would. Each
    // step waits for what it needs: the drag under way before moving, the target told of the
    // drag before the button comes up.
    void dragToTheTarget()
    {
        const auto from = browser->getScreenPosition() + juce::Point<int>(150, 150);
        const auto to = targetArea.getCentre();
        ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(from.x) + " " + juce::String(from.y) + " mousedown 1"), 0);
        ASSERT_TRUE(waitForScript("window.dragResults.length === 1"));
        juce::String moves = "xdotool";
        for (int i = 1; i <= 12; ++i)
        {
            const auto p = from + (to - from) * i / 12;
            moves << " mousemove " << p.x << " " << p.y;
        }
        ASSERT_EQ(runWhilePumping(moves), 0);
        ASSERT_TRUE(waitFor([&] { return ! reports("enter").empty(); })) << drops.loadFileAsString();
        ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(to.x + 1) + " " + juce::String(to.y + 1) + " mouseup 1"), 0);
    }

    const juce::Rectangle<int> targetArea{900, 100, 300, 300};
    juce::File drops;
    std::unique_ptr<juce::ChildProcess> target;
    juce::StringArray files;
};

TEST_F(BrowserFileDrag, HeldButtonDragsPercentEncodedFilesForCopyOnly)
{
    dragToTheTarget();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return ! received().empty(); }));

    EXPECT_TRUE(bool(evaluateValue("window.dragResults[0] === true")));
    const auto drop = received().front();
    EXPECT_EQ(drop["actions"].get<int>(), 2); // GDK_ACTION_COPY alone
    ASSERT_EQ(drop["uris"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        const juce::String uri = drop["uris"][i].get<std::string>();
        EXPECT_TRUE(uri.startsWith("file:///")) << uri;
        EXPECT_TRUE(uri.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/:%()!$&'*+,;=@"))
            << uri; // spaces, '#', '%' and non-ASCII all escaped
        EXPECT_EQ(juce::URL::removeEscapeChars(uri.fromFirstOccurrenceOf("file://", false, false)), files[int(i)]);
    }

    // The page got its button back: a later click lands normally.
    const auto after = browser->getScreenPosition() + juce::Point<int>(370, 30);
    ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(after.x) + " " + juce::String(after.y) + " click 1"), 0);
    EXPECT_TRUE(waitForScript("window.clicks === 1"));
}

TEST_F(BrowserFileDrag, QuickClickStartsNoDragAndLeavesNothingHanging)
{
    evaluate("window.dragOnClick = true; 0"); // the call comes from the click: the button is up by then
    const auto grab = browser->getScreenPosition() + juce::Point<int>(150, 150);
    ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(grab.x) + " " + juce::String(grab.y) + " click 1"), 0);
    ASSERT_TRUE(waitForScript("window.dragResults.length === 1"));
    EXPECT_TRUE(bool(evaluateValue("window.dragResults[0] === false")));

    const auto after = browser->getScreenPosition() + juce::Point<int>(370, 30);
    ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(after.x) + " " + juce::String(after.y) + " click 1"), 0);
    EXPECT_TRUE(waitForScript("window.clicks === 1"));

    // Moving over the target with no button held delivers nothing. A click there then reaches
    // the target itself: had a drag been left hanging, the press would have ended it as a drop.
    ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(targetArea.getCentreX()) + " "
                              + juce::String(targetArea.getCentreY()) + " click 1"), 0);
    EXPECT_TRUE(waitFor([&] { return ! reports("pressed").empty() || ! received().empty(); })) << drops.loadFileAsString();
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(reports("enter").empty());
    EXPECT_EQ(reports("pressed").size(), 1u) << drops.loadFileAsString();
}

// Developer tools come only with the option: F12 opens WebKit's inspector in a window of its own,
// and the page's console reaches standard error with each message's level.
TEST_F(BrowserDesktop, DeveloperToolsOnlyWithTheOption)
{
    servePage("/console.html", colouredPage("<script>console.warn('qb console warning');"
                                            "addEventListener('mousedown', () => window.clicked = true)</script>"));

    for (const bool enabled : {false, true})
    {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        // The helper, and WebKit's processes under it, write to whatever our stderr is when it starts.
        juce::TemporaryFile errors;
        std::fflush(stderr);
        const int saved = dup(2);
        const int file = open(errors.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        makeBrowser(defaultOptions().withDeveloperToolsEnabled(enabled));
        dup2(saved, 2);
        close(saved);
        close(file);
        ASSERT_TRUE(loadAndWait("/console.html"));
        ASSERT_TRUE(pageColourAt(browserCentre()));

        const auto id = juce::String((juce::pointer_sized_int) window->getPeer()->getNativeHandle());
        ASSERT_EQ(runWhilePumping("xdotool windowfocus --sync " + id), 0);
        const auto centre = browserCentre();
        ASSERT_EQ(runWhilePumping("xdotool mousemove " + juce::String(centre.x) + " " + juce::String(centre.y) + " click 1"), 0);
        // GTK has done what a click does to the keyboard focus before the page hears of it.
        ASSERT_TRUE(waitForScript("window.clicked === true"));
        ASSERT_EQ(runWhilePumping("xdotool key F12"), 0);
        const auto inspectorShown = [this] { return runWhilePumping("xdotool search --onlyvisible --name 'Web Inspector'") == 0; };
        if (enabled)
            EXPECT_TRUE(waitFor(inspectorShown));
        else
        {
            // The browser keys are handled one after another: once a later one (zoom) has done
            // its work, F12 has had its turn. The inspector only ever opens from that handler.
            ASSERT_EQ(runWhilePumping("xdotool key ctrl+plus"), 0);
            EXPECT_TRUE(waitForScript("window.innerWidth < " + juce::String(browser->getWidth())));
            EXPECT_FALSE(inspectorShown());
        }

        const auto text = errors.getFile().loadFileAsString();
        EXPECT_EQ(text.contains("CONSOLE") && text.contains("WARN qb console warning"), enabled) << text;

        browser.reset();
        waitFor([&] { return ! inspectorShown(); }, 10000);
    }
}

TEST_F(BrowserDesktop, ContextMenuOpensALinkInANewWindowThroughTheWindowOpenGate)
{
    servePage("/menu.html", colouredPage("<a href=\"/other.html\" style=\"display:block;height:100%\">link</a>"));
    makeBrowser(defaultOptions());
    ASSERT_TRUE(loadAndWait("/menu.html"));
    ASSERT_TRUE(pageColourAt(browserCentre()));

    // The link's menu: Open Link, Open Link in New Window, Download Linked File, Copy Link Address.
    ASSERT_TRUE(openMenuAtCentre());
    ASSERT_EQ(runWhilePumping("xdotool key Down Down Return"), 0);
    ASSERT_TRUE(waitFor([&] { return browser->newWindows.size() == 1; }));
    EXPECT_EQ(browser->newWindows[0], juce::String(server->url("/other.html")));
    EXPECT_FALSE(browser->finished.contains(juce::String(server->url("/other.html"))));
}

TEST_F(BrowserDesktop, ContextMenuDownloadsALinkedFileAsAPageDownload)
{
    // The file is on another origin (localhost, not 127.0.0.1): the download rules let it in only
    // as something the user asked for, which the menu item is and WebKit's own item would not be.
    server->route("/take.txt", response("text/plain", "la la la\n"));
    const auto foreign = juce::String(server->url("/take.txt")).replace("127.0.0.1", "localhost");
    servePage("/menu.html", colouredPage("<a href=\"" + foreign.toStdString() + "\" style=\"display:block;height:100%\">link</a>"));
    // The download folder, through xdg-user-dirs as the user would set it.
    const auto config = userData.getChildFile("config"), incoming = userData.getChildFile("Incoming");
    ASSERT_TRUE(config.createDirectory());
    ASSERT_TRUE(config.getChildFile("user-dirs.dirs").replaceWithText("XDG_DOWNLOAD_DIR=\"" + incoming.getFullPathName() + "\"\n"));
    const auto savedConfig = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    makeBrowser(defaultOptions());
    if (savedConfig.isEmpty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", savedConfig.toRawUTF8(), 1);
    ASSERT_TRUE(loadAndWait("/menu.html"));
    ASSERT_TRUE(pageColourAt(browserCentre()));

    ASSERT_TRUE(openMenuAtCentre());
    ASSERT_EQ(runWhilePumping("xdotool key Down Down Down Return"), 0);
    ASSERT_TRUE(waitForLog("download finished: take.txt")) << logEvents().joinIntoString("\n");
    EXPECT_TRUE(logEvents().contains("download started: take.txt in " + incoming.getFullPathName()))
        << logEvents().joinIntoString("\n");
    EXPECT_EQ(incoming.getChildFile("take.txt").loadFileAsString(), "la la la\n");
    EXPECT_TRUE(browser->newWindows.isEmpty());
}
