// quibbet-render as a batch user runs it: a real process, a real server, real folders.
#include "Helpers.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace QB::Test;
using nlohmann::json;

namespace
{

// The outcome of one tool run: its exit status, -1 when it did not exit normally, and the
// non-empty lines it wrote on each stream.
struct Run
{
    int status = -1;
    juce::StringArray out, err;
};

juce::String quoted(const juce::String& s)
{
    // Wraps s in single quotes for the shell, turning each embedded quote into '\'' so the quoting
    // ends, a literal quote follows and quoting resumes: it's becomes 'it'\''s'.
    return "'" + s.replace("'", "'\\''") + "'";
}

// `shell` runs first in the same shell, e.g. a limit for the tool.
Run render(const juce::StringArray& args, const juce::String& shell = {})
{
    TempFolder logs;
    // exec replaces the shell with the tool, so a limit set by shell applies to it and the status
    // seen is the tool's own.
    juce::String command = shell + (shell.isEmpty() ? "" : "; ") + "exec " + quoted(QB_RENDER_TOOL);
    for (const auto& a : args)
        command << " " << quoted(a);
    // Each stream goes to its own file, read back line by line once the shell has ended.
    command << " >" << quoted((logs / "out").getFullPathName()) << " 2>" << quoted((logs / "err").getFullPathName());

    Run run;
    const int raw = std::system(command.toRawUTF8());
    // A run ended by a signal counts as -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    (logs / "out").readLines(run.out);
    (logs / "err").readLines(run.err);
    // Empty lines are dropped so a run with no output compares as an empty array.
    run.out.removeEmptyStrings();
    run.err.removeEmptyStrings();
    // Debug builds of JUCE print their version banner on standard error at start-up.
    if (run.err.size() > 0 && run.err[0].startsWith("JUCE v"))
        run.err.remove(0);
    return run;
}

// Each test gets its own server and work folder.
struct RenderTool : ::testing::Test
{
    HttpServer server;
    TempFolder work;

    juce::File writeProject(const json& description)
    {
        const auto file = work / "project.json";
        file.replaceWithText(description.dump());
        return file;
    }

    json project()
    {
        // The source has two channels of 500 frames; the second track starts at 100 and, with
        // offset 50, plays source frames 50 to 449 up to frame 499 of the 600-frame project.
        server.route("/a.wav", wavResponse(wavBytes({ramp(500), ramp(500)})));
        auto d = projectJson(json::array({trackJson("One", 0, json::array({regionJson("a", 0, 400, 0)}), "Ana"),
                                          trackJson("Two", 1, json::array({regionJson("a", 100, 400, 50)}), "Ben")}),
                             600, "Batch");
        d["sources"] = sourceList({{"a", server.url("/a.wav")}});
        return d;
    }
};

} // namespace

TEST_F(RenderTool, WritesAndListsWhatPrepareFileWrites)
{
    const auto file = writeProject(project());
    const auto downloads = work / "downloads";
    // Output files are listed inside a folder named after the project, under the given downloads
    // folder.
    const auto listed = [&](const char* name) { return downloads.getChildFile("Batch").getChildFile(name).getFullPathName(); };

    auto run = render({file.getFullPathName(), downloads.getFullPathName(), "musicians"});
    EXPECT_EQ(run.status, 0) << run.err.joinIntoString("\n");
    // Track files are numbered from trackOrder + 1, name their musician and end in "_Full".
    EXPECT_EQ(run.out, juce::StringArray(listed("Batch_Track_1_Ana_Full.wav"), listed("Batch_Track_2_Ben_Full.wav")));
    EXPECT_TRUE(run.err.isEmpty());
    // One hit for the whole run, though both tracks use the source.
    EXPECT_EQ(server.hits("/a.wav"), 1); // the sources are downloaded once

    // The file of track "1" exists from the run above, so this run adds a collision number instead
    // of overwriting it.
    run = render({file.getFullPathName(), downloads.getFullPathName(), "track", "1"});
    EXPECT_EQ(run.out, juce::StringArray(listed("Batch_Track_2_Ben_Full (1).wav")));

    run = render({file.getFullPathName(), downloads.getFullPathName(), "mix"});
    ASSERT_EQ(run.out.size(), 1);
    const auto mix = readWav(juce::File(run.out[0]));
    // The mix spans the project's 600 frames and is not silent.
    EXPECT_EQ(mix.numFrames(), 600);
    EXPECT_GT(mix.magnitude(0, 600), 0.0f);
}

TEST_F(RenderTool, BadInputFailsWithTheLibrarysMessageAndWritesNothing)
{
    auto badRate = project();
    badRate["project"]["sample_rate"] = true;
    auto badUrl = project();
    badUrl["sources"]["b"] = {{"url", 12}};
    auto badTrack = project();
    badTrack["tracks"][1] = "text";

    struct Case
    {
        const char* what;
        std::string text;
        std::string message;
    };
    // Only the start of each message is compared, so the library may add more text after it.
    const std::vector<Case> cases = {
        {"not json", "{\"project\": ", "[json.exception.parse_error.101]"},
        {"boolean rate", badRate.dump(), "[json.exception.type_error.302] type must be number, but is boolean"},
        {"number url", badUrl.dump(), "[json.exception.type_error.302] type must be string, but is number"},
        {"text track", badTrack.dump(),
         "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
    };
    for (const auto& c : cases)
    {
        const auto file = work / "bad.json";
        file.replaceWithText(c.text);
        const auto downloads = work / "none";
        const auto run = render({file.getFullPathName(), downloads.getFullPathName(), "musicians"});
        EXPECT_EQ(run.status, 1) << c.what;
        ASSERT_EQ(run.err.size(), 1) << c.what << ": " << run.err.joinIntoString("|");
        EXPECT_TRUE(run.err[0].startsWith(c.message)) << c.what << ": " << run.err[0];
        EXPECT_TRUE(run.out.isEmpty()) << c.what;
        // The downloads folder is never created when the description fails.
        EXPECT_FALSE(downloads.exists()) << c.what;
    }

    // Wrong argument lists exit with 2 before any file is read; the project file passed in the
    // second call is never written, and "track" lacks its index.
    EXPECT_EQ(render({"only-one-argument"}).status, 2);
    EXPECT_EQ(render({(work / "p.json").getFullPathName(), work.folder.getFullPathName(), "track"}).status, 2);
}

TEST_F(RenderTool, AnUnwritableFolderFailsAndLeavesNothingUnderAFinalName)
{
    const auto file = writeProject(project());
    // A plain file stands where the folder should go, so the tool cannot create the project
    // folder.
    const auto notAFolder = work / "downloads";
    notAFolder.replaceWithText("x");
    const auto run = render({file.getFullPathName(), notAFolder.getFullPathName(), "musicians"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.err.size(), 1) << run.err.joinIntoString("|");
    EXPECT_TRUE(run.err[0].startsWith("Could not write")) << run.err[0];
    EXPECT_TRUE(run.out.isEmpty());
    // The file in the way keeps its content.
    EXPECT_EQ(notAFolder.loadFileAsString(), "x");
}

TEST_F(RenderTool, FourRunsIntoOneFolderAtOnceWriteFourFiles)
{
    const auto file = writeProject(project());
    const auto downloads = work / "downloads";
    // Qualified because inside a test the bare name Run finds the member function of
    // ::testing::Test.
    std::vector<::Run> runs(4);
    std::vector<std::thread> threads;
    for (auto& r : runs)
        threads.emplace_back([&] { r = render({file.getFullPathName(), downloads.getFullPathName(), "mix"}); });
    for (auto& t : threads)
        t.join();

    juce::StringArray printed;
    for (const auto& r : runs)
    {
        EXPECT_EQ(r.status, 0) << r.err.joinIntoString("|");
        printed.addArray(r.out);
    }
    printed.sort(false);
    EXPECT_EQ(printed.size(), 4);
    printed.removeDuplicates(false);
    // Four printed lines that stay four after removing duplicates mean each run chose its own
    // name.
    EXPECT_EQ(printed.size(), 4) << printed.joinIntoString("\n");
    const auto written = downloads.getChildFile("Batch").findChildFiles(juce::File::findFiles, false);
    // Exactly four files, each a whole 600-frame mix, so no run overwrote another's file or left
    // an extra one in the folder.
    EXPECT_EQ(written.size(), 4);
    for (const auto& f : written)
        EXPECT_EQ(readWav(f).numFrames(), 600) << f.getFileName();
}

namespace
{

// A spawned quibbet-render, stopped with a signal: how long it took to end, and how.
struct Stopped
{
    double seconds = 0;
    int status = 0;
};

Stopped stop(pid_t pid, int sig)
{
    // Sends sig, then polls every 10 ms for up to 20 s; a process still running after that is
    // killed and reaped so none is left behind.
    const auto start = std::chrono::steady_clock::now();
    kill(pid, sig);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the process is still running.
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (took >= 20)
        kill(pid, SIGKILL), waitpid(pid, &status, 0);
    return {took, status};
}

} // namespace

TEST_F(RenderTool, SigintOrSigtermStopsAStalledRunAndCleansUp)
{
    HttpResponse stalled;
    // Ten minutes, far longer than the test waits, so only the signal can end the run.
    stalled.stallMs = 10 * 60 * 1000;
    server.route("/stall.wav", stalled);
    // The mix needs the stalled source, so the run is still waiting for it when the signal comes.
    auto d = project();
    // The tracks are replaced by one that uses only the stalled source; the sources list still
    // holds "a" too.
    d["tracks"] = projectJson(json::array({trackJson("One", 0, json::array({regionJson("slow", 0, 400, 0)}), "Ana")}),
                              600, "Batch")["tracks"];
    d["sources"]["slow"] = {{"url", server.url("/stall.wav")}};
    const auto file = writeProject(d);
    const auto downloads = work / "downloads";

    for (const int sig : {SIGINT, SIGTERM})
    {
        TempFolder tmp;
        // A private TMPDIR lets the test see whether the tool leaves temporary files behind.
        const auto env = "TMPDIR=" + tmp.folder.getFullPathName().toStdString();
        const auto tool = std::string(QB_RENDER_TOOL);
        const auto projectPath = file.getFullPathName().toStdString();
        const auto folderPath = downloads.getFullPathName().toStdString();
        std::vector<char*> argv {const_cast<char*>(tool.c_str()), const_cast<char*>(projectPath.c_str()),
                                 const_cast<char*>(folderPath.c_str()), const_cast<char*>("mix"), nullptr};
        // The child's environment holds only TMPDIR.
        std::vector<char*> envp {const_cast<char*>(env.c_str()), nullptr};
        const int before = server.hits("/stall.wav");
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

        // Wait until the stalled transfer has begun, then stop the run.
        for (int i = 0; i < 1200 && server.hits("/stall.wav") == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_GT(server.hits("/stall.wav"), before);
        // The stalled source never answers, so a run that ends did not wait for it.
        const auto stopped = stop(pid, sig);
        ASSERT_TRUE(WIFEXITED(stopped.status)) << sig << " not ended " << stopped.seconds << " s after the signal";
        // 128 plus the signal number, 130 for SIGINT, reached by exiting and not by being killed
        // by the signal.
        EXPECT_EQ(WEXITSTATUS(stopped.status), 128 + sig);
        // Nothing, neither file nor folder, remains in TMPDIR.
        EXPECT_TRUE(tmp.folder.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty()) << sig;
        EXPECT_FALSE(downloads.exists()) << sig; // not even the project folder
    }
}

TEST_F(RenderTool, SevenHundredSourcesAllArriveUnderTheUsualLimitOfOpenFiles)
{
    // Each source holds a file and a socket while it downloads: all at once would need ~1400.
    constexpr int count = 700;
    // The query string makes each URL distinct, while the server answers and counts them all under
    // the one path.
    server.route("/s.wav", wavResponse(wavBytes({ramp(64)})));
    auto regions = json::array();
    std::vector<std::pair<std::string, std::string>> list;
    // 64 frames per source, each region filling its own 64-frame slot of the timeline.
    auto d = projectJson(json::array(), 64 * count, "Many");
    for (int i = 0; i < count; ++i)
    {
        const auto id = "s" + std::to_string(i);
        regions.push_back(regionJson(id, 64 * i, 64, 0));
        d["sources"][id] = {{"url", server.url("/s.wav?" + std::to_string(i))}};
    }
    d["tracks"] = json::array({trackJson("One", 0, regions, "Ana")});
    const auto file = writeProject(d);

    // The limit is set in the shell that then execs the tool, so it applies to the tool's own
    // process.
    const auto run = render({file.getFullPathName(), (work / "downloads").getFullPathName(), "mix"}, "ulimit -n 1024");
    EXPECT_EQ(run.status, 0) << run.err.size() << " lines, first: " << run.err[0];
    EXPECT_EQ(server.hits("/s.wav"), count);
    ASSERT_EQ(run.out.size(), 1);
    const auto mix = readWav(juce::File(run.out[0]));
    int silent = 0;
    for (int i = 0; i < count; ++i)
        silent += mix.magnitude(0, 64 * i, 64) == 0.0f ? 1 : 0;
    EXPECT_EQ(silent, 0);
}


TEST_F(RenderTool, SigintDuringAStalledNameLookupEndsTheRunAtOnce)
{
    // The run gets a resolv.conf of its own in a private mount namespace, naming a server that
    // takes every query and never answers; both need root.
    if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = inet_addr("127.83.66.1");
    ASSERT_EQ(bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    const auto resolv = work / "resolv.conf";
    // One attempt with a 30 s timeout makes a single lookup stall for 30 s.
    resolv.replaceWithText("nameserver 127.83.66.1\noptions timeout:30 attempts:1\n", false, false, "\n");

    auto d = projectJson(json::array({trackJson("One", 0, json::array({regionJson("a", 0, 400, 0)}), "Ana")}), 600,
                         "Batch");
    // The host name has to be looked up, so the download stops in the lookup before any transfer.
    d["sources"] = sourceList({{"a", "http://stalled-lookup.test/a.wav"}});
    const auto file = writeProject(d);
    const auto downloads = work / "downloads";
    TempFolder tmp;

    const auto env = "TMPDIR=" + tmp.folder.getFullPathName().toStdString();
    // unshare -m gives the shell a private mount namespace. There it bind-mounts the file over
    // /etc/resolv.conf, shifts that argument away and execs the tool with the rest, so only this
    // run sees the new resolver setting.
    std::vector<std::string> args {"unshare",
                                   "-m",
                                   "sh",
                                   "-c",
                                   "mount --bind \"$1\" /etc/resolv.conf && shift && exec \"$@\"",
                                   "sh",
                                   resolv.getFullPathName().toStdString(),
                                   QB_RENDER_TOOL,
                                   file.getFullPathName().toStdString(),
                                   downloads.getFullPathName().toStdString(),
                                   "mix"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // PATH lets posix_spawnp and the shell find unshare and mount.
    std::vector<char*> envp {const_cast<char*>(env.c_str()), const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                             nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()), 0);

    // The first query proves the lookup is under way.
    pollfd query {dns, POLLIN, 0};
    // Waits up to 20 s for the first query to arrive on the socket.
    const bool asked = poll(&query, 1, 20000) == 1;
    const auto stopped = stop(pid, SIGINT);
    // The socket stays bound until the run has stopped, so queries during the stall go unanswered
    // rather than refused.
    close(dns);
    ASSERT_TRUE(asked) << "no name lookup reached the server";
    // The lookup alone would hold it for 30 s.
    EXPECT_LT(stopped.seconds, 15.0);
    ASSERT_TRUE(WIFEXITED(stopped.status));
    EXPECT_EQ(WEXITSTATUS(stopped.status), 128 + SIGINT);
    EXPECT_TRUE(tmp.folder.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty());
    EXPECT_FALSE(downloads.exists());
}
