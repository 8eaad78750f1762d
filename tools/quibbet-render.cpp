// quibbet-render PROJECT.json DOWNLOAD_FOLDER TYPE [ID]
//
// Writes what "prepareFile" with TYPE (and ID for "track") writes, into
// DOWNLOAD_FOLDER/<project name>/, from the project's "sources" loaded the way "exportProject"
// fills the cache; each block of a file is rendered as soon as the bytes it needs are in. Prints
// the written files' full paths, one per line, in recorded order. Bad input: status 1 and the
// error on one line of standard error, nothing written. Written, but some sources the export
// uses were missing or unreadable: status 3 and
// one line per such source on standard error. A file that could not be written: status 1, the
// reason on standard error, and nothing of this run left under a final name. SIGINT or SIGTERM
// stop downloads and writing at once, remove the temporary files and end with 128 + the signal.
// Wrong arguments: usage and status 2.

#include "audio/ExportSession.h"
#include "resources/Utf8.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

namespace
{

int usage()
{
    std::cerr << "usage: quibbet-render PROJECT.json DOWNLOAD_FOLDER TYPE [ID]\n"
                 "  TYPE: musicians, takes, track (needs ID) or any other text for the full mix\n";
    return 2;
}

// One line, whatever the message holds.
void fail(const std::string& message)
{
    auto line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::cerr << line << std::endl;
}

QB::Audio::ExportSession session;
std::atomic<int> stoppedBy {0};

// Signals are taken by a thread of their own with sigwait, so the stop request runs as ordinary
// code (it wakes the transfers) rather than inside a handler. SIGUSR1 releases that thread.
void watchSignals(sigset_t set)
{
    for (;;)
    {
        int sig = 0;
        if (sigwait(&set, &sig) != 0 || sig == SIGUSR1)
            return;
        stoppedBy = sig;
        session.close();
    }
}

int run(int argc, char** argv)
{
    using namespace QB::Audio;

    if (argc < 4 || argc > 5)
        return usage();
    const std::string type = argv[3];
    const std::string id = argc == 5 ? argv[4] : "";
    if (exportKindOf(type) == ExportKind::track && argc != 5)
        return usage();

    const auto projectFile = juce::File::getCurrentWorkingDirectory().getChildFile(QB::utf8(argv[1]));
    const auto downloadFolder = juce::File::getCurrentWorkingDirectory().getChildFile(QB::utf8(argv[2]));
    juce::MemoryBlock bytes;
    if (! projectFile.existsAsFile() || ! projectFile.loadFileAsData(bytes))
    {
        fail("cannot read " + projectFile.getFullPathName().toStdString());
        return 1;
    }

    // The description's own "sources" are this run's cache: fetched while the files are written.
    PrepareRequest request;
    request.kind = exportKindOf(type);
    request.type = type;
    request.id = id;
    request.project = parseProject(nlohmann::json::parse(static_cast<const char*>(bytes.getData()),
                                                         static_cast<const char*>(bytes.getData()) + bytes.getSize()));
    const auto key = recordKey(request);
    const auto result = session.prepareAsArriving(std::move(request), downloadFolder);
    if (result.cancelled || stoppedBy != 0)
    {
        // Files written before the stop came (while other sources still arrived) go too.
        for (const auto& file : session.recorded(key))
            file.deleteFile();
        return 128 + stoppedBy;
    }
    if (! result.written)
    {
        // Whatever this run did write goes too: one run, one outcome.
        for (const auto& file : session.recorded(key))
            file.deleteFile();
        fail(result.message);
        return 1;
    }
    for (const auto& file : session.recorded(key))
        std::cout << file.getFullPathName() << "\n";
    for (const auto& missing : result.missing)
        fail("missing source: " + missing);
    return result.missing.empty() ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr); // every thread started later inherits the mask
    std::thread watcher(watchSignals, stops);

    int status = 1;
    try
    {
        status = run(argc, argv);
    }
    catch (const std::exception& e)
    {
        fail(e.what());
    }
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    return status;
}
