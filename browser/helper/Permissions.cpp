/*
 * Answers WebKit's permission requests for one view and remembers the user's answers per origin.
 * Each request gets a kind. It is decided at once when the view's origin is not in TrustedOrigins,
 * when the kind is never offered, or when an answer is stored; otherwise it waits in a queue, and
 * askNext shows one GTK dialog at a time for the front of the queue. Answers live in a JSON object
 * mapping origin to kind to "allow" or "block"; they are read from storeFile on construction and
 * rewritten after each answer. Every decision is also sent to the app through Link.
 */
#include "Permissions.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace QB::Browser::Helper
{
namespace
{
// These strings are both the kinds reported to the app and the keys in the stored file; both is
// never stored itself, only as separate microphone and camera entries.
constexpr const char* microphone = "microphone";
constexpr const char* camera = "camera";
constexpr const char* both = "microphone and camera";
constexpr const char* notifications = "notifications";
constexpr const char* clipboard = "clipboard";

// Any kind other than the two special ones reads as '<host> wants to use your <kind>', so both
// gives '... your microphone and camera'.
std::string question(const std::string& host, const std::string& kind)
{
    if (kind == notifications)
        return host + " wants to show notifications";
    if (kind == clipboard)
        return host + " wants to read your clipboard";
    return host + " wants to use your " + kind;
}

} // namespace

Permissions::Permissions(WebKitWebView* v, GtkWidget* p, Link& l, const TrustedOrigins& t, std::string file)
    : view(v), plug(p), link(l), trusted(t), storeFile(std::move(file))
{
    // Stored answers are read before the signal is connected, so the first request already sees
    // them.
    load();
    g_signal_connect(view, "permission-request", G_CALLBACK(&Permissions::requestThunk), this);
}

Permissions::~Permissions()
{
    if (dialog != nullptr)
        gtk_widget_destroy(dialog);
    // Requests still in the queue hold the reference taken when they were queued; they are denied
    // and released here, with no message to the app.
    for (auto& p : queue)
    {
        webkit_permission_request_deny(p.request);
        g_object_unref(p.request);
    }
}

gboolean Permissions::onRequest(WebKitPermissionRequest* request)
{
    // The origin comes from the view's current address, not from the request. A view with no
    // address gives an empty origin, which the check below always denies.
    const char* uri = webkit_web_view_get_uri(view);
    const auto origin = originOf(uri != nullptr ? uri : "");

    std::string kind;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
    {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        // Screen capture gets the kind screen. It is not askable, so it is always denied as not
        // offered; a request type not listed here is named by its GObject type and denied the same
        // way.
        if (webkit_user_media_permission_is_for_display_device(media))
            kind = "screen";
        else
            kind = audio && video ? both : video ? camera : microphone;
    }
    else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        kind = "device names";
    else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        kind = notifications;
    else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        kind = clipboard;
    else
        kind = G_OBJECT_TYPE_NAME(request);

    const bool askable = kind == microphone || kind == camera || kind == both || kind == notifications
                      || kind == clipboard;
    const bool trustedOrigin = ! origin.empty() && trusted.contains(origin);

    // The order matters: the origin first, then device names (which are never asked about), then
    // kinds never offered, then stored answers.
    if (! trustedOrigin)
        decide(request, origin, kind, false, "not the web app's origin");
    else if (kind == "device names")
    {
        // Device names tell no more than a granted microphone or camera already does.
        const bool granted = remembered(origin, microphone) == std::string("allow")
                          || remembered(origin, camera) == std::string("allow");
        // A both answer is stored as microphone and camera entries, so it counts here too.
        decide(request, origin, kind, granted, granted ? "a device was allowed before" : "no device allowed yet");
    }
    else if (! askable)
        decide(request, origin, kind, false, "not offered");
    else if (const char* before = remembered(origin, kind))
        decide(request, origin, kind, std::string(before) == "allow", "remembered");
    else
    {
        // The queue holds its own reference, released once the request is decided. Returning TRUE
        // tells WebKit this handler has taken the request and will answer it later.
        queue.push_back({WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), origin, kind});
        askNext();
    }
    return TRUE;
}

void Permissions::decide(WebKitPermissionRequest* request, const std::string& origin, const std::string& kind,
                         bool allow, const char* why)
{
    if (allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    link.send({{"t", Protocol::ToApp::permission}, {"origin", origin}, {"kind", kind}, {"allowed", allow}, {"why", why}});
}

void Permissions::askNext()
{
    // Only one dialog exists at a time; answered calls askNext again once the open one is gone.
    if (dialog != nullptr || queue.empty())
        return;

    // A question already answered while this one waited needs no second dialog.
    auto& next = queue.front();
    if (const char* before = remembered(next.origin, next.kind))
    {
        // Copied before pop_front, because next refers into the queue and would dangle after it.
        auto p = next;
        queue.pop_front();
        decide(p.request, p.origin, p.kind, std::string(before) == "allow", "remembered");
        g_object_unref(p.request);
        // Each call removes one entry, so this recursion ends when the queue is empty or a dialog
        // opens.
        askNext();
        return;
    }

    // The dialog names only the host; if the origin doesn't parse or has no host, the whole origin
    // string is shown.
    GUri* parsed = g_uri_parse(next.origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    const std::string host = parsed != nullptr && g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : next.origin;
    if (parsed != nullptr)
        g_uri_unref(parsed);
    const auto text = question(host, next.kind);

    dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), text.c_str());
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    auto* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    auto* label = gtk_label_new((text + ".\nQuibbet remembers your answer for " + next.origin + ".").c_str());
    gtk_widget_set_margin_start(label, 18);
    gtk_widget_set_margin_end(label, 18);
    gtk_widget_set_margin_top(label, 18);
    gtk_widget_set_margin_bottom(label, 12);
    gtk_container_add(GTK_CONTAINER(content), label);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Block", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);

    // Any response other than Allow counts as Block, including closing the window, and is stored
    // just like a click.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                         static_cast<Permissions*>(self)->answered(response == GTK_RESPONSE_ACCEPT);
                     }),
                     this);

    // Made transient for and modal to the app's window as it appears (DialogOwner).
    gtk_widget_show_all(dialog);
    // No button is the default: Enter or Space must not answer a question the user has not read.
    gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

void Permissions::answered(bool allow)
{
    // Ignores a response that arrives with no dialog open or nothing queued.
    if (dialog == nullptr || queue.empty())
        return;
    gtk_widget_destroy(dialog);
    // Cleared before askNext runs at the end; otherwise askNext would see a dialog still open and
    // show nothing more.
    dialog = nullptr;

    auto p = queue.front();
    queue.pop_front();
    // A combined request is stored as two answers, so later requests for only the microphone or
    // only the camera reuse them.
    if (p.kind == both)
    {
        answers[p.origin][microphone] = allow ? "allow" : "block";
        answers[p.origin][camera] = allow ? "allow" : "block";
    }
    else
        answers[p.origin][p.kind] = allow ? "allow" : "block";
    // Saved before WebKit hears the decision. A failed save only prints a message, and the answer
    // still holds in memory for this process.
    save();
    decide(p.request, p.origin, p.kind, allow, "asked");
    g_object_unref(p.request);
    askNext();
}

// Returns one of the literals allow or block, or nullptr when there is no usable answer and the
// user must be asked.
const char* Permissions::remembered(const std::string& origin, const std::string& kind) const
{
    // For both, the two parts decide. Microphone allow with camera missing gives nullptr and a new
    // question; a blocked camera gives block whatever the microphone says; allow needs both parts
    // allowed.
    if (kind == both)
    {
        const char* a = remembered(origin, microphone);
        const char* b = remembered(origin, camera);
        if (a == nullptr || b == nullptr)
            return (a != nullptr && std::string(a) == "block") || (b != nullptr && std::string(b) == "block") ? "block"
                                                                                                            : nullptr;
        return std::string(a) == "allow" && std::string(b) == "allow" ? "allow" : "block";
    }
    const auto site = answers.find(origin);
    // A site entry that isn't an object, or an answer other than the strings allow and block,
    // reads as no answer.
    if (site == answers.end() || ! site->is_object())
        return nullptr;
    const auto answer = site->find(kind);
    if (answer == site->end() || ! answer->is_string())
        return nullptr;
    const auto& text = answer->get_ref<const std::string&>();
    return text == "allow" ? "allow" : text == "block" ? "block" : nullptr;
}

void Permissions::load()
{
    if (storeFile.empty())
        return;
    std::ifstream in(storeFile);
    if (! in)
        return;
    // Our own small file; anything else in its place (damaged, huge, hand-edited) counts as no answers.
    std::string text(1u << 20, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    // With exceptions off, parse returns a discarded value on bad text, which is not an object.
    // Text that Protocol::nestingWithin rejects at depth 4 is not parsed at all.
    auto parsed = Protocol::nestingWithin(text, 4) ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    if (parsed.is_object())
        answers = std::move(parsed);
    else
        std::fprintf(stderr, "quibbet-web-helper: %s is not a permission list; asking again\n", storeFile.c_str());
}

void Permissions::save() const
{
    // Memory only when the app keeps nothing on disk.
    if (storeFile.empty())
        return;
    // The answers are written to a .new file and then renamed over the store. If writing fails,
    // the old file stays as it was.
    const auto temporary = storeFile + ".new";
    {
        // The inner block closes the stream, which flushes it, before chmod and rename run.
        std::ofstream out(temporary, std::ios::trunc);
        out << answers.dump(2) << '\n';
        if (! out)
        {
            std::fprintf(stderr, "quibbet-web-helper: cannot write %s\n", temporary.c_str());
            return;
        }
    }
    // Read and write for the owner only.
    chmod(temporary.c_str(), 0600);
    if (std::rename(temporary.c_str(), storeFile.c_str()) != 0)
        std::fprintf(stderr, "quibbet-web-helper: cannot replace %s\n", storeFile.c_str());
}

gboolean Permissions::requestThunk(WebKitWebView*, WebKitPermissionRequest* request, gpointer self)
{
    // GObject signal callback; self is the Permissions passed to g_signal_connect.
    return static_cast<Permissions*>(self)->onRequest(request);
}

} // namespace QB::Browser::Helper
