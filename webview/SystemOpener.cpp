#include "webview/SystemOpener.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace QB::GUI::WebView
{

namespace
{
// A mail link keeps its recipients and only the fields that fill in a message: "attach=" and
// other programs' extensions would hand local files or commands to the mail program.
juce::String plainMailLink(const juce::String& address)
{
    const auto rest = address.fromFirstOccurrenceOf(":", false, false);
    auto result = "mailto:" + rest.upToFirstOccurrenceOf("?", false, false);

    juce::StringArray kept;
    for (const auto& field : juce::StringArray::fromTokens(rest.fromFirstOccurrenceOf("?", false, false), "&", ""))
    {
        const auto name = field.upToFirstOccurrenceOf("=", false, false).toLowerCase();
        if (name == "to" || name == "cc" || name == "bcc" || name == "subject" || name == "body")
            kept.add(field);
    }
    if (! kept.isEmpty())
        result << "?" << kept.joinIntoString("&");
    return result;
}
} // namespace

std::optional<juce::String> systemOpenerAddress(const juce::String& newURL)
{
    auto address = newURL;
    if (address.containsChar('@') && ! address.containsChar(':'))
        address = "mailto:" + address;

    const auto scheme = address.upToFirstOccurrenceOf(":", false, false).toLowerCase();
    if (address.containsChar(':') && (scheme == "http" || scheme == "https"))
        return address;
    if (scheme == "mailto")
        return plainMailLink(address);
    return std::nullopt;
}

void openWithSystemOpener(const juce::String& address)
{
    const std::string program = "xdg-open", argument = address.toStdString();
    char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr };

    // The opener gets a session of its own, default signal handling (we ignore SIGPIPE), and
    // none of our descriptors beyond the standard three.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    const auto started = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;

    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // Reap it in the background so no zombie is left behind.
    if (started)
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

} // namespace QB::GUI::WebView
