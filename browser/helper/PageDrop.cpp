/*
 * Brings files dragged from the desktop into the web app's page as the page would see them in a
 * browser. over, leave and drop arrive with screen coordinates; each is turned into a page point
 * and played by dragScript in the page's own world as dragenter, dragover, dragleave, with its
 * state kept on window under the random stateKey. When the page takes a drop, the files are
 * stat'ed, a fresh random token names the drop, and dropScript, run in the bridge world, fetches
 * every file slice by slice from the custom scheme and fires the real drop event with them.
 * serve() answers those fetches only for the current token, this view, a page of a trusted origin,
 * and each file's slices once and in order, reading every slice off the main loop.
 */
#include "PageDrop.h"

#include <nlohmann/json.hpp>

#include <gdk/gdk.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace QB::Browser::Helper
{
namespace
{
constexpr const char* scheme = "quibbet-drop";
// 8 MiB per fetch; a 20 MiB file is sent as slices 0, 1 and 2, the last of 4 MiB.
constexpr std::int64_t sliceBytes = 8 << 20;

// 16 bytes from getrandom, retried until all are filled, written as 32 lower-case hex digits; it
// names both the window property and each drop.
std::string randomName()
{
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes)
    {
        const auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += std::size_t(n);
    }
    std::string text;
    for (auto b : bytes)
    {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// In the page's own world, so that its listeners see the DataTransfer as a browser gives it
// while dragging: type "Files" and no files yet. Returns whether the page takes the drag (it
// cancelled the dragover and left dropEffect other than "none"), as a browser decides between
// drop and dragleave.
constexpr const char* dragScript = R"JS(
let s = window[key];
if (! s) {
    s = { target: null, accepted: false };
    Object.defineProperty(window, key, { value: s });
}
// A DataTransfer made by script keeps dropEffect at "none"; the page may set it, as in a drag,
// and "none" refuses the drop.
const fire = (type, target) => {
    const transfer = new DataTransfer();
    let effect = type === "dragleave" ? "none" : "copy";
    Object.defineProperties(transfer, {
        types: { value: Object.freeze(["Files"]) },
        effectAllowed: { get: () => "copy", set: () => {} },
        dropEffect: { get: () => effect, set: v => { if (["none", "copy", "link", "move"].includes(v)) effect = v; } },
    });
    const event = new DragEvent(type, { bubbles: true, cancelable: type !== "dragleave", composed: true,
                                        clientX: x, clientY: y, dataTransfer: transfer });
    return ! target.dispatchEvent(event) && effect !== "none";
};
if (phase === "over") {
    const target = document.elementFromPoint(x, y);
    if (target !== s.target) {
        const last = s.target;
        s.target = target;
        if (target)
            fire("dragenter", target);
        if (last && last.isConnected)
            fire("dragleave", last);
    }
    s.accepted = target ? fire("dragover", target) : false;
    return s.accepted;
}
const target = s.target, accepted = s.accepted;
s.target = null;
s.accepted = false;
if (phase === "drop" && target && accepted)
    return true;
if (target && target.isConnected)
    fire("dragleave", target);
return false;
)JS";

// In the bridge's world: fetches the files, slice by slice, and fires the drop with them. One
// response of hundreds of megabytes took WebKit minutes and several times its size in memory;
// slices of a few megabytes each keep the time in proportion and the memory near one copy.
constexpr const char* dropScript = R"JS(
const list = JSON.parse(files);
const made = [];
for (const [i, f] of list.entries()) {
    try {
        const parts = [];
        for (let k = 0; k * slice < f.size; ++k)
            parts.push(await (await fetch(base + i + "/" + k)).blob());
        made.push(new File(parts, f.name, { type: f.type, lastModified: f.modified }));
    } catch (e) {
    }
}
const transfer = new DataTransfer();
for (const file of made)
    transfer.items.add(file);
const target = document.elementFromPoint(x, y) || document.documentElement;
target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, composed: true,
                                             clientX: x, clientY: y, dataTransfer: transfer }));
return transfer.files.length;
)JS";

// Guessed from the name alone, with no file contents passed to GIO.
std::string mimeTypeFor(const std::string& name)
{
    gboolean uncertain = FALSE;
    gchar* contentType = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    gchar* mime = contentType != nullptr ? g_content_type_get_mime_type(contentType) : nullptr;
    // As a browser does: no type rather than a guess.
    std::string type = mime != nullptr && ! uncertain ? mime : "";
    g_free(mime);
    g_free(contentType);
    return type;
}
} // namespace

// The stateKey gives each instance a window property name the page cannot know in advance; the
// scheme handler gets this object as user data with no destroy notify, so it must outlive the
// context.
PageDrop::PageDrop(WebKitWebContext* context, const TrustedOrigins& h, Link& l, const char* world)
    : home(h), link(l), bridgeWorld(world), stateKey("__quibbet_drag_" + randomName())
{
    webkit_web_context_register_uri_scheme(context, scheme, &PageDrop::serveThunk, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // Readable by fetch from the web app's page, https ones included.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
}

// Must run before any drag or request: pagePoint uses plug, and the view is where scripts run and
// which serve() compares requests against.
void PageDrop::attach(WebKitWebView* v, GtkWidget* p)
{
    view = v;
    plug = p;
}

// Asked afresh at each step, so a page that navigates away from the app's origins loses the drag
// and the files at once.
bool PageDrop::trustedPage() const
{
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr && home.contains(uri);
}

// Root coordinates are divided by the scale factor, made relative to the plug's window, moved into
// the view and divided by the zoom. Example: root (1000, 600), scale 2, window origin (100, 50)
// give (400, 250); with the view at the plug's corner and zoom 1.25 that is (320, 200). Points
// outside the view fail.
bool PageDrop::pagePoint(int rootX, int rootY, double& x, double& y) const
{
    auto* window = gtk_widget_get_window(plug);
    if (window == nullptr)
        return false;
    int originX = 0, originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    const int scale = std::max(1, gtk_widget_get_scale_factor(plug));
    int viewX = 0, viewY = 0;
    // The download bar may sit above the page.
    if (! gtk_widget_translate_coordinates(plug, GTK_WIDGET(view), rootX / scale - originX, rootY / scale - originY,
                                           &viewX, &viewY))
        return false;
    if (viewX < 0 || viewY < 0 || viewX >= gtk_widget_get_allocated_width(GTK_WIDGET(view))
        || viewY >= gtk_widget_get_allocated_height(GTK_WIDGET(view)))
        return false;
    const double zoom = webkit_web_view_get_zoom_level(view);
    x = viewX / (zoom > 0 ? zoom : 1.0);
    y = viewY / (zoom > 0 ? zoom : 1.0);
    return true;
}

void PageDrop::over(int rootX, int rootY, Answer answer)
{
    double x = 0, y = 0;
    if (! trustedPage() && ! refusalNoted)
    {
        refusalNoted = true;
        const char* uri = webkit_web_view_get_uri(view);
        // The origin, or for a non-web address the address itself cut to 200 characters.
        auto where = originOf(uri != nullptr ? uri : "");
        if (where.empty())
            where = std::string(uri != nullptr ? uri : "no page").substr(0, 200);
        link.send({{"t", Protocol::ToApp::log},
                   {"text", "files dragged over " + where + ": refused, not the web app's origin"}});
    }
    if (! trustedPage() || ! pagePoint(rootX, rootY, x, y))
    {
        leave();
        return answer(false);
    }
    // Kept because leave and drop carry no point of their own.
    lastX = x;
    lastY = y;
    inside = true;
    dragEvent("over", x, y, std::move(answer));
}

void PageDrop::leave()
{
    refusalNoted = false;
    if (! inside)
        return;
    inside = false;
    // No answer is wanted for a leave.
    dragEvent("leave", lastX, lastY, nullptr);
}

void PageDrop::drop(const std::vector<std::string>& paths, Answer answer)
{
    if (! inside || ! trustedPage())
    {
        leave();
        return answer(false);
    }
    refusalNoted = false;

    // A new name for every drop: whatever the last one offered is no longer served.
    token = randomName();
    files.clear();
    for (const auto& path : paths)
    {
        // Paths that cannot be stat'ed are skipped; the drop fails only when none are left.
        struct stat info{};
        if (stat(path.c_str(), &info) != 0)
            continue;
        gchar* name = g_filename_display_basename(path.c_str());
        // Modified time in milliseconds, as a JavaScript File wants: 1000 s and 500000000 ns give
        // 1000500.
        files.push_back({path, name, mimeTypeFor(name), std::int64_t(info.st_size),
                         std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000});
        g_free(name);
    }
    if (files.empty())
    {
        leave();
        return answer(false);
    }
    // Cleared before the page answers, so a leave arriving meanwhile fires no extra dragleave.
    inside = false;
    const auto name = token;
    dragEvent("drop", lastX, lastY, [this, name, answer = std::move(answer)](bool taken) {
        answer(taken);
        // Only the drop these files were named for; a later one has its own.
        if (name != token)
            return;
        if (taken)
            deliver(lastX, lastY);
        else
            link.send({{"t", Protocol::ToApp::log}, {"text", "files dropped: the page did not take them"}});
    });
}

// Runs dragScript in the page's main world (no world given) with key, phase and point as
// arguments. On "over" it fires dragenter on a newly hit element and dragleave on the last one,
// then dragover, and returns whether that dragover was accepted; on "leave" or "drop" it clears
// its state and answers true only for a drop whose last dragover was accepted, otherwise firing
// dragleave. Any error or non-boolean result counts as refused.
void PageDrop::dragEvent(const char* phase, double x, double y, Answer answer)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "key", g_variant_new_string(stateKey.c_str()));
    g_variant_builder_add(&builder, "{sv}", "phase", g_variant_new_string(phase));
    g_variant_builder_add(&builder, "{sv}", "x", g_variant_new_double(x));
    g_variant_builder_add(&builder, "{sv}", "y", g_variant_new_double(y));
    webkit_web_view_call_async_javascript_function(
        view, dragScript, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The Answer was moved to the heap for the call and is freed here whatever the
            // outcome; an empty one, as from leave, is not called.
            std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
            GError* error = nullptr;
            auto* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool taken = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (error != nullptr)
            {
                std::fprintf(stderr, "quibbet-web-helper: drag event failed: %s\n", error->message);
                g_error_free(error);
            }
            if (value != nullptr)
                g_object_unref(value);
            if (*answer)
                (*answer)(taken);
        },
        new Answer(std::move(answer)));
}

// Runs dropScript in the bridge world with the file list as JSON (bad UTF-8 replaced), the base
// URL carrying this drop's token, and the slice size as a JavaScript number. The script fetches
// each file's slices in order, skips a file whose fetch fails, fires the drop at the point and
// returns how many files it handed over.
void PageDrop::deliver(double x, double y)
{
    auto list = nlohmann::json::array();
    for (const auto& file : files)
        list.push_back({{"name", file.name}, {"type", file.type}, {"size", file.size}, {"modified", file.modified}});
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    const auto listText = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto base = std::string(scheme) + "://" + token + "/";
    g_variant_builder_add(&builder, "{sv}", "files", g_variant_new_string(listText.c_str()));
    g_variant_builder_add(&builder, "{sv}", "base", g_variant_new_string(base.c_str()));
    g_variant_builder_add(&builder, "{sv}", "slice", g_variant_new_double(double(sliceBytes)));
    g_variant_builder_add(&builder, "{sv}", "x", g_variant_new_double(x));
    g_variant_builder_add(&builder, "{sv}", "y", g_variant_new_double(y));
    webkit_web_view_call_async_javascript_function(
        view, dropScript, -1, g_variant_builder_end(&builder), bridgeWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // This object was passed raw as user data, so it must still exist when the script
            // ends.
            auto* drop = static_cast<PageDrop*>(data);
            GError* error = nullptr;
            auto* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string text = "files dropped: ";
            if (value != nullptr && jsc_value_is_number(value))
                text += std::to_string(jsc_value_to_int32(value)) + " handed to the page";
            else
                text += std::string("the page got none (") + (error != nullptr ? error->message : "no answer") + ")";
            drop->link.send({{"t", Protocol::ToApp::log}, {"text", text}});
            if (error != nullptr)
                g_error_free(error);
            if (value != nullptr)
                g_object_unref(value);
        },
        this);
}

void PageDrop::serveThunk(WebKitURISchemeRequest* request, gpointer self)
{
    static_cast<PageDrop*>(self)->serve(request);
}

namespace
{
void failRequest(WebKitURISchemeRequest* request, const char* why)
{
    // Every refusal and read failure reaches the page as "not found" with the reason text.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A decimal number of at most nine digits, or -1.
long number(const std::string& text)
{
    // At most nine digits keeps stol inside a long; signs and spaces are refused, while "007"
    // gives 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stol(text);
}

// Holds a reference to the request and the stream and owns the buffer until sliceRead runs.
struct SliceRead
{
    WebKitURISchemeRequest* request;
    GInputStream* stream;
    guint8* buffer;
    std::string type;
};

void sliceRead(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<SliceRead> read(static_cast<SliceRead*>(data));
    gsize got = 0;
    GError* error = nullptr;
    // On failure the buffer is freed here; on success GBytes takes it over.
    if (! g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &got, &error))
    {
        std::fprintf(stderr, "quibbet-web-helper: a dropped file cannot be read: %s\n", error->message);
        g_error_free(error);
        g_free(read->buffer);
        failRequest(read->request, "the dropped file cannot be read");
    }
    else
    {
        auto* bytes = g_bytes_new_take(read->buffer, got);
        auto* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        auto* response = webkit_uri_scheme_response_new(stream, gint64(got));
        webkit_uri_scheme_response_set_content_type(response, read->type.empty() ? "application/octet-stream"
                                                                                 : read->type.c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The name of the drop is the secret; only our own script knows it.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(read->request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }
    // Both references are dropped on either path, and the unique_ptr frees the holder.
    g_object_unref(read->stream);
    g_object_unref(read->request);
}
} // namespace

void PageDrop::serve(WebKitURISchemeRequest* request)
{
    // quibbet-drop://<name of the drop>/<file>/<slice>, each slice once and in order, only from
    // our page while it is the web app's.
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const auto prefix = std::string(scheme) + "://" + token + "/";
    // Refused when no drop has been made, the request comes from another view, the page is no
    // longer a trusted one, or the token does not match the current drop.
    if (token.empty() || webkit_uri_scheme_request_get_web_view(request) != view || ! trustedPage()
        || uri.compare(0, prefix.size(), prefix) != 0)
        return failRequest(request, "no such dropped file");
    const auto rest = uri.substr(prefix.size());
    const auto slash = rest.find('/');
    const auto index = number(rest.substr(0, slash));
    const auto slice = slash == std::string::npos ? -1 : number(rest.substr(slash + 1));
    // Example: ".../1/2" is accepted only when file 1 exists, its next slice is 2 and 2 × 8 MiB is
    // below its size; a repeated, skipped or past-the-end slice fails.
    if (index < 0 || std::size_t(index) >= files.size() || slice < 0 || slice != files[std::size_t(index)].nextSlice
        || slice * sliceBytes >= files[std::size_t(index)].size)
        return failRequest(request, "no such dropped file");
    auto& file = files[std::size_t(index)];
    // Counted before the read, so a slice whose read fails cannot be asked for again.
    ++file.nextSlice;

    // What is at the path now must still be a regular file.
    GFile* gfile = g_file_new_for_path(file.path.c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(gfile, nullptr, &error);
    g_object_unref(gfile);
    GFileInfo* info = stream != nullptr
                        ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_TYPE, nullptr, &error)
                        : nullptr;
    const auto offset = slice * sliceBytes;
    const bool readable = info != nullptr && g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR
                       && g_seekable_seek(G_SEEKABLE(stream), offset, G_SEEK_SET, nullptr, &error);
    if (info != nullptr)
        g_object_unref(info);
    if (! readable)
    {
        std::fprintf(stderr, "quibbet-web-helper: a dropped file cannot be read: %s\n",
                     error != nullptr ? error->message : "not a regular file");
        if (error != nullptr)
            g_error_free(error);
        if (stream != nullptr)
            g_object_unref(stream);
        return failRequest(request, "the dropped file cannot be read");
    }

    // Read off the main loop; only this slice is held here.
    const auto length = gsize(std::min(sliceBytes, file.size - offset));
    auto* read = new SliceRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), G_INPUT_STREAM(stream),
                               static_cast<guint8*>(g_malloc(length)), file.type};
    // The request is finished from sliceRead, which receives the holder and its references.
    g_input_stream_read_all_async(read->stream, read->buffer, length, G_PRIORITY_DEFAULT, nullptr, &sliceRead, read);
}

} // namespace QB::Browser::Helper
