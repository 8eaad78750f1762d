// quibbet-render as a batch user runs it: a real process, a real server, real folders.
#include "Helpers.h"

#include <cstdlib>
#include <sys/wait.h>

using namespace QB::Test;
using nlohmann::json;

namespace
{

struct Run
{
    int status = -1;
    juce::StringArray out, err;
};

juce::String quoted(const juce::String& s)
{
    return "'" + s.replace("'", "'\\''") + "'";
}

Run render(const juce::StringArray& args)
{
    TempFolder logs;
    juce::String command = quoted(QB_RENDER_TOOL);
    for (const auto& a : args)
        command << " " << quoted(a);
    command << " >" << quoted((logs / "out").getFullPathName()) << " 2>" << quoted((logs / "err").getFullPathName());

    Run run;
    const int raw = std::system(command.toRawUTF8());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    (logs / "out").readLines(run.out);
    (logs / "err").readLines(run.err);
    run.out.removeEmptyStrings();
    run.err.removeEmptyStrings();
    // Debug builds of JUCE print their version banner on standard error at start-up.
    if (run.err.size() > 0 && run.err[0].startsWith("JUCE v"))
        run.err.remove(0);
    return run;
}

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
    const auto listed = [&](const char* name) { return downloads.getChildFile("Batch").getChildFile(name).getFullPathName(); };

    auto run = render({file.getFullPathName(), downloads.getFullPathName(), "musicians"});
    EXPECT_EQ(run.status, 0) << run.err.joinIntoString("\n");
    EXPECT_EQ(run.out, juce::StringArray(listed("Batch_Track_1_Ana_Full.wav"), listed("Batch_Track_2_Ben_Full.wav")));
    EXPECT_TRUE(run.err.isEmpty());
    EXPECT_EQ(server.hits("/a.wav"), 1); // the sources are downloaded once

    run = render({file.getFullPathName(), downloads.getFullPathName(), "track", "1"});
    EXPECT_EQ(run.out, juce::StringArray(listed("Batch_Track_2_Ben_Full (1).wav")));

    run = render({file.getFullPathName(), downloads.getFullPathName(), "mix"});
    ASSERT_EQ(run.out.size(), 1);
    const auto mix = readWav(juce::File(run.out[0]));
    EXPECT_EQ(mix->buffer.getNumSamples(), 600);
    EXPECT_GT(mix->buffer.getMagnitude(0, 600), 0.0f);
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
        EXPECT_FALSE(downloads.exists()) << c.what;
    }

    EXPECT_EQ(render({"only-one-argument"}).status, 2);
    EXPECT_EQ(render({(work / "p.json").getFullPathName(), work.folder.getFullPathName(), "track"}).status, 2);
}
