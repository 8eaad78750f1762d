#include "PageHost.h"

#include "Accessibility.h"
#include "ContextMenu.h"
#include "Downloads.h"
#include "MessageGate.h"
#include "PageDownloads.h"
#include "PageKeys.h"
#include "PageScript.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace QB::Browser::Helper
{
namespace
{
std::string htmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string requestUri(WebKitNavigationAction* action)
{
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// Decodes one application/x-www-form-urlencoded component.
std::string formDecode(std::string_view text)
{
    std::string plus(text);
    for (auto& c : plus)
        if (c == '+')
            c = ' ';
    gchar* decoded = g_uri_unescape_string(plus.c_str(), nullptr);
    std::string result = decoded != nullptr ? decoded : plus;
    g_free(decoded);
    return result;
}

// The script world of the shell's own bridge script; page scripts never run there.
constexpr const char* bridgeWorld = "quibbet-bridge";

// The length of a JavaScript string in UTF-16 units, without copying it out.
double stringLength(JSCValue* value)
{
    auto* context = jsc_value_get_context(value);
    auto* length = jsc_context_evaluate(context, "(function (s) { return s.length; })", -1);
    auto* result = jsc_value_function_call(length, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    const double n = result != nullptr && jsc_value_is_number(result) ? jsc_value_to_double(result) : 0;
    if (result != nullptr)
        g_object_unref(result);
    g_object_unref(length);
    return n;
}
} // namespace

namespace
{
void takeSocketSize(GtkWindow* plug, int width, int height)
{
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(plug)));
    if (width > 1 && height > 1)
        gtk_window_resize(plug, std::max(1, width / scale), std::max(1, height / scale));
}

GdkFilterReturn socketEvent(GdkXEvent* xevent, GdkEvent*, gpointer plug)
{
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == ConfigureNotify)
        takeSocketSize(GTK_WINDOW(plug), event->xconfigure.width, event->xconfigure.height);
    return GDK_FILTER_CONTINUE;
}

// The page always has the socket's size. The embedder resizes the plug only when it has caught the
// plug's creation and its size changes in time; GTK shows a plug at 200 x 200 by itself, and when
// that resize reached the X server before the embedder listened, the page stayed 200 x 200 in a
// corner of the component until the component next moved. Listening first, then reading the
// size, misses no change.
void followSocketSize(GtkWindow* plug)
{
    auto* socket = gtk_plug_get_socket_window(GTK_PLUG(plug));
    if (socket == nullptr)
        return;
    // The app may close the socket at any time: an X error here is no reason to end.
    auto* display = gdk_window_get_display(socket);
    gdk_x11_display_error_trap_push(display);
    gdk_window_set_events(socket, GdkEventMask(gdk_window_get_events(socket) | GDK_STRUCTURE_MASK));
    gdk_window_add_filter(socket, socketEvent, plug);

    // GDK asks the X server for a foreign window's size, in its own (scaled) units.
    int width = 0, height = 0;
    gdk_window_get_geometry(socket, nullptr, nullptr, &width, &height);
    gdk_x11_display_error_trap_pop_ignored(display);
    const int scale = gdk_window_get_scale_factor(socket);
    takeSocketSize(plug, width * scale, height * scale);
}
} // namespace

PageHost::PageHost(Link& l, const nlohmann::json& init) : link(l), token(makeToken())
{
    std::vector<std::string> trusted;
    for (const auto& address : init.value("trusted", nlohmann::json::array()))
        if (address.is_string())
            trusted.push_back(address.get<std::string>());
    home = std::make_unique<TrustedOrigins>(trusted);
    gate = std::make_unique<MessageGate>(token, *home);

    const auto dataDir = init.value("dataDir", std::string());
    const auto cacheDir = init.value("cacheDir", std::string());
    std::vector<std::string> functions;
    for (const auto& name : init.value("functions", nlohmann::json::array()))
        if (name.is_string())
            functions.push_back(name.get<std::string>());

    // Explicit folders: otherwise WebKit keeps (and serves stale pages from) folders named
    // after the program in the user's home. Without folders (the app found none it could
    // trust) nothing is kept at all.
    const bool persistent = ! dataDir.empty() && ! cacheDir.empty();
    auto* dataManager = persistent ? webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                                                     "base-cache-directory", cacheDir.c_str(), nullptr)
                                   : webkit_website_data_manager_new_ephemeral();
    // WebKit keeps cookies in memory only unless told where to store them; a web app's login
    // should survive a restart.
    if (persistent)
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dataManager),
                                                     (dataDir + "/cookies.sqlite").c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    auto* context = webkit_web_context_new_with_website_data_manager(dataManager);
    g_object_unref(dataManager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    downloads = std::make_unique<PageDownloads>(context, link, *home);
    pageDrop = std::make_unique<PageDrop>(context, *home, link, bridgeWorld);

    auto* content = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new(buildPageScript(functions).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The handler lives in the bridge's own world: no page script can post to it directly.
    auto* bridge = webkit_user_script_new_for_world(
        bridgeScript(token, home->webOrigins(), Protocol::maxPageMessageBytes, Protocol::maxPageBytesInFlight,
                     Protocol::maxPageMessagesInFlight)
            .c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    auto* frameScript = webkit_user_script_new(subframeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, frameScript);
    webkit_user_script_unref(frameScript);
    auto* rateScript = webkit_user_script_new(recorderRateScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, rateScript);
    webkit_user_script_unref(rateScript);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + Protocol::messageHandlerName).c_str(),
                     G_CALLBACK(&PageHost::scriptMessageThunk), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, Protocol::messageHandlerName,
                                                                           bridgeWorld);

    auto* settings = webkit_settings_new();
    // Microphone and camera; each use still needs the user's consent (Permissions).
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // So window.open reaches the create signal (and our refusal) even without a user gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    const bool devTools = init.value("devTools", false);
    // The inspector and its context-menu entry; console messages go to our stdout, which is the
    // app's standard error.
    webkit_settings_set_enable_developer_extras(settings, devTools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, devTools);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&PageHost::decidePolicyThunk), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&PageHost::loadChangedThunk), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&PageHost::loadFailedThunk), this);
    g_signal_connect(view, "create", G_CALLBACK(&PageHost::createThunk), this);
    g_signal_connect(view, "close", G_CALLBACK(&PageHost::closeThunk), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&PageHost::webProcessGoneThunk), this);
    // The page's fullscreen is the app window's: WebKit would only fullscreen our plug.
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(&PageHost::enterFullscreenThunk), this);
    g_signal_connect(view, "leave-fullscreen", G_CALLBACK(&PageHost::leaveFullscreenThunk), this);

    const auto socket = init.value("socket", std::uint64_t(0));
    plug = gtk_plug_new(Window(socket));
    gtk_container_add(GTK_CONTAINER(plug), downloads->wrap(GTK_WIDGET(view)));
    g_signal_connect(view, "size-allocate", G_CALLBACK(sizeAllocateThunk), this);
    followSocketSize(GTK_WINDOW(plug));
    gtk_widget_show_all(plug);

    fileDrag = std::make_unique<FileDrag>(plug, GTK_WIDGET(view));
    const auto scale = init.value("scale", 1.0);
    keys = std::make_unique<PageKeys>(view, GTK_WINDOW(plug), devTools,
                                      scale > 0 && scale < 16 ? scale / Protocol::gdkScaleFor(scale) : 1.0);

    permissions = std::make_unique<Permissions>(view, plug, link, *home,
                                                persistent ? dataDir + "/permissions.json" : std::string());
    contextMenu = std::make_unique<ContextMenu>(view, link, *downloads, devTools);
    pageDrop->attach(view, plug);
    auto* drop = pageDrop.get();
    dropTarget = std::make_unique<DropTarget>(
        plug, DropTarget::Callbacks{
                  [drop](int x, int y, DropTarget::Answer answer) { drop->over(x, y, std::move(answer)); },
                  [drop] { drop->leave(); },
                  [drop](std::vector<std::string> paths, DropTarget::Answer answer) {
                      drop->drop(paths, std::move(answer));
                  }});
    exposePageToScreenReaders(plug);

    link.send({{"t", Protocol::ToApp::ready}, {"plug", std::uint64_t(gtk_plug_get_id(GTK_PLUG(plug)))}});
}

void PageHost::handle(const nlohmann::json& m)
{
    namespace In = Protocol::ToHelper;
    const auto type = m.value("t", std::string());

    if ((type == In::load || type == In::errorPage) && ! sized)
    {
        heldLoads.push_back(m);
        // A window never given a size (kept empty by its host) still gets its page.
        if (sizeWait == 0)
            sizeWait = g_timeout_add_seconds(2, sizeWaitEndedThunk, this);
    }
    else if (type == In::load)
        load(m);
    else if (type == In::back)
        webkit_web_view_go_back(view);
    else if (type == In::forward)
        webkit_web_view_go_forward(view);
    else if (type == In::reload)
        webkit_web_view_reload(view);
    else if (type == In::stop)
        webkit_web_view_stop_loading(view);
    else if (type == In::evaluate)
        evaluate(m.value("id", std::int64_t(0)), m.value("script", std::string()),
                 m.contains("gen") ? std::optional<std::uint64_t>(m.value("gen", std::uint64_t(0))) : std::nullopt);
    else if (type == In::complete)
        complete(m.value("gen", std::uint64_t(0)), m.value("json", std::string()));
    else if (type == In::decide)
        decide(m.value("id", std::int64_t(0)), m.value("allow", false));
    else if (type == In::errorPage)
        showErrorPage(m.value("url", std::string()), m.value("text", std::string()));
    else if (type == In::drag)
    {
        std::vector<std::string> paths;
        for (const auto& p : m.value("paths", nlohmann::json::array()))
            if (p.is_string())
                paths.push_back(p.get<std::string>());
        const bool ok = fileDrag->start(paths);
        link.send({{"t", Protocol::ToApp::dragResult}, {"id", m.value("id", std::int64_t(0))}, {"ok", ok}});
    }
    else if (type == In::host)
    {
        const auto xid = m.value("xid", std::uint64_t(0));
        dialogOwner.setHost(xid);
        dropTarget->setHostWindow(xid);
    }
    else if (type == In::chooseFolder)
    {
        if (folderDialog == nullptr)
            folderDialog = std::make_unique<FolderDialog>(link);
        folderDialog->open(m.value("id", std::int64_t(0)), m.value("title", std::string()),
                           m.value("folder", std::string()), m.value("host", std::uint64_t(0)));
    }
    else if (type == In::messageDone)
        messageDone(m.value("bytes", std::size_t(0)));
    else if (type == In::quit)
    {
        downloads->cancelAll();
        gtk_main_quit();
    }
}

void PageHost::load(const nlohmann::json& m)
{
    const auto url = m.value("url", std::string());

    if (m.contains("post") && m["post"].is_string())
    {
        gsize size = 0;
        guchar* bytes = g_base64_decode(m["post"].get<std::string>().c_str(), &size);
        std::string body(reinterpret_cast<const char*>(bytes), size);
        g_free(bytes);
        postForm(url, body);
        return;
    }

    auto* request = webkit_uri_request_new(url.c_str());
    if (auto* headers = webkit_uri_request_get_http_headers(request))
    {
        for (const auto& line : m.value("headers", nlohmann::json::array()))
        {
            if (! line.is_string())
                continue;
            const auto text = line.get<std::string>();
            const auto colon = text.find(':');
            if (colon == std::string::npos || colon == 0)
                continue;
            auto value = text.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            soup_message_headers_append(headers, text.substr(0, colon).c_str(), value.c_str());
        }
    }
    webkit_web_view_load_request(view, request);
    g_object_unref(request);
}

void PageHost::postForm(const std::string& url, const std::string& body)
{
    // WebKitGTK cannot attach a body to a navigation, so a page of ours submits a form with the
    // body's fields; the browser encodes them again as application/x-www-form-urlencoded.
    std::string html = "<!doctype html><meta charset=utf-8><form method=post enctype=\"application/x-www-form-urlencoded\" action=\""
                     + htmlEscape(url) + "\">";
    std::string_view rest(body);
    while (! rest.empty())
    {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        const auto name = formDecode(pair.substr(0, eq));
        const auto value = eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
        html += "<input type=hidden name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\">";
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    html += "</form><script>document.forms[0].submit();</script>";

    quietLoadActive = true;
    quietUri = "about:blank";
    webkit_web_view_load_html(view, html.c_str(), "about:blank");
}

void PageHost::showErrorPage(const std::string& url, const std::string& text)
{
    const auto html = "<!doctype html><meta charset=utf-8><title>Page not available</title>"
                      "<body style=\"font-family:sans-serif;margin:2em\"><h1>Page not available</h1><p>"
                    + htmlEscape(url) + "</p><p>" + htmlEscape(text) + "</p></body>";
    quietLoadActive = true;
    quietUri = url;
    webkit_web_view_load_alternate_html(view, html.c_str(), url.c_str(), nullptr);
}

void PageHost::evaluate(std::int64_t id, const std::string& script, std::optional<std::uint64_t> forGeneration)
{
    if (forGeneration && *forGeneration != generation)
    {
        // Meant for a document that has gone: the one shown now must not run it.
        link.send({{"t", Protocol::ToApp::evalResult}, {"id", id}, {"errorType", "unknown"}, {"error", "the page has gone"}});
        return;
    }
    struct Call
    {
        PageHost* host;
        std::int64_t id;
    };

    webkit_web_view_evaluate_javascript(
        view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            nlohmann::json reply = {{"t", Protocol::ToApp::evalResult}, {"id", call->id}};

            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);

            if (value == nullptr)
            {
                const bool scriptFailed = error != nullptr && error->domain == WEBKIT_JAVASCRIPT_ERROR
                                       && error->code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED;
                reply["errorType"] = scriptFailed ? "javascript" : "unsupportedReturnType";
                reply["error"] = error != nullptr ? error->message : "unknown error";
            }
            else if (jsc_value_is_undefined(value))
            {
                reply["undefined"] = true;
            }
            else
            {
                gchar* json = jsc_value_to_json(value, 0);
                if (json == nullptr)
                {
                    reply["errorType"] = "unsupportedReturnType";
                    reply["error"] = "the result cannot be written as JSON";
                }
                else if (std::strlen(json) > Protocol::maxPageMessageBytes)
                {
                    reply["errorType"] = "unsupportedReturnType";
                    reply["error"] = "the result is too large";
                }
                else
                {
                    reply["json"] = json;
                }
                g_free(json);
            }

            if (error != nullptr)
                g_error_free(error);
            if (value != nullptr)
                g_object_unref(value);

            call->host->link.send(reply);
        },
        new Call{this, id});
}

void PageHost::complete(std::uint64_t forGeneration, const std::string& json)
{
    if (forGeneration != generation)
        return; // the page that called has gone

    if (! g_utf8_validate(json.data(), gssize(json.size()), nullptr))
    {
        std::fprintf(stderr, "quibbet-web-helper: a native function result that is not UTF-8 was dropped\n");
        return;
    }

    // The result goes in as an argument, never as script text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "json", g_variant_new_string(json.c_str()));
    auto* arguments = g_variant_builder_end(&builder);
    webkit_web_view_call_async_javascript_function(
        view, "window.__JUCE__.backend.emitByBackend(\"__juce__complete\", json);", -1, arguments, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            if (auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            if (error != nullptr)
                g_error_free(error);
        },
        nullptr);
}

void PageHost::decide(std::int64_t id, bool allow)
{
    auto it = pendingDecisions.find(id);
    if (it == pendingDecisions.end())
        return;

    if (allow)
        webkit_policy_decision_use(it->second);
    else
        webkit_policy_decision_ignore(it->second);
    g_object_unref(it->second);
    pendingDecisions.erase(it);
}

std::string PageHost::currentUri() const
{
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

gboolean PageHost::onDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const auto uri = requestUri(action);
        downloads->noteNavigation(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);

        if (quietLoadActive && uri == quietUri)
        {
            webkit_policy_decision_use(decision);
            return TRUE;
        }

        const auto id = nextDecisionId++;
        pendingDecisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
        link.send({{"t", Protocol::ToApp::aboutToLoad}, {"id", id}, {"url", uri}});
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        webkit_policy_decision_ignore(decision);
        reportNewWindow(action);
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    {
        // Show what can be shown; the rest, and whatever the server marks as an attachment,
        // is saved to the download folder.
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        auto* response = webkit_response_policy_decision_get_response(responseDecision);
        const auto status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;

        const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
        if (mainFrame && status >= 500 && status < 600 && response != nullptr
            && home->contains(webkit_uri_response_get_uri(response)))
        {
            // The web app's server is down or restarting (a proxy answers 502 meanwhile): that
            // is a failed load, whatever page comes with it. Refused here, it never replaces
            // what is shown, so an offline page stays and keeps asking.
            webkit_policy_decision_ignore(decision);
            link.send({{"t", Protocol::ToApp::loadFailed},
                       {"url", webkit_uri_response_get_uri(response)},
                       {"error", "the web app answered " + std::to_string(status)}});
        }
        else if (webkit_response_policy_decision_is_mime_type_supported(responseDecision) && ! isAttachment(responseDecision))
            webkit_policy_decision_use(decision);
        else if (status < 300 || status >= 600) // file: and blob: responses carry no status
            webkit_policy_decision_download(decision);
        else
        {
            // An error with nothing to show (a proxy that cannot reach the server answers 502
            // with an empty body) is a failed load, not a file to keep.
            webkit_policy_decision_ignore(decision);
            if (mainFrame)
                link.send({{"t", Protocol::ToApp::loadFailed},
                           {"url", webkit_uri_response_get_uri(response)},
                           {"error", "the server answered " + std::to_string(status) + " with nothing to show"}});
        }
        return TRUE;
    }

    return FALSE;
}

void PageHost::onLoadChanged(WebKitLoadEvent event)
{
    if (event == WEBKIT_LOAD_STARTED)
        currentLoadFailed = false;
    else if (event == WEBKIT_LOAD_COMMITTED)
    {
        ++generation;
        link.send({{"t", Protocol::ToApp::committed}, {"gen", generation}});
    }
    else if (event == WEBKIT_LOAD_FINISHED)
    {
        const auto uri = currentUri();
        const bool quiet = quietLoadActive && uri == quietUri;
        quietLoadActive = false;

        if (! quiet && ! currentLoadFailed)
            link.send({{"t", Protocol::ToApp::finished}, {"url", uri}});
        currentLoadFailed = false;
    }
}

gboolean PageHost::onLoadFailed(const char* uri, GError* error)
{
    // The finished event that follows a failure is not a finished page: after a cancelled load
    // it even carries the address of the navigation that replaced it, not yet loaded.
    currentLoadFailed = true;

    // A navigation replaced by another, or stopped by a policy decision (ours or the app's),
    // is not a network error.
    if (error != nullptr
        && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
            || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR))
        return FALSE;

    if (quietLoadActive && uri != nullptr && quietUri == uri)
    {
        quietLoadActive = false;
        return TRUE;
    }

    link.send({{"t", Protocol::ToApp::loadFailed},
               {"url", uri != nullptr ? uri : ""},
               {"error", error != nullptr ? error->message : "unknown error"}});
    // Always ours: the app decides whether an error page is shown, and we draw it on request.
    return TRUE;
}

void PageHost::onScriptMessage(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // Every post is answered: the page's side counts the unanswered ones.
    const auto answer = [value, reply] {
        auto* nothing = jsc_value_new_undefined(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, nothing);
        g_object_unref(nothing);
    };
    if (value == nullptr || ! jsc_value_is_string(value))
        return answer();

    // Its length first, read where it lies: a string of a billion characters would take this
    // process several gigabytes as UTF-8.
    if (const auto length = stringLength(value); length > double(Protocol::maxPageMessageBytes + 65536 + 64))
    {
        gate->dropUnread(std::size_t(length));
        return answer();
    }

    gchar* raw = jsc_value_to_string(value);
    auto admitted = gate->judge(raw != nullptr ? raw : "");
    g_free(raw);
    if (! admitted)
        return answer();

    if (admitted->kind == MessageGate::Admitted::Kind::droppedNote)
    {
        const auto address = admitted->address.substr(0, 2000), why = admitted->text.substr(0, 200);
        std::fprintf(stderr, "quibbet-web-helper: page messages from %s dropped in the page (%s)\n", address.c_str(),
                     why.c_str());
        link.send({{"t", Protocol::ToApp::log}, {"text", "page message refused: " + address + " (" + why + ")"}});
        return answer();
    }

    if (admitted->kind == MessageGate::Admitted::Kind::newWindow)
    {
        // Kept briefly for the new-window request that follows the click or the call.
        const auto now = g_get_monotonic_time();
        while (! announcedWindows.empty()
               && (announcedWindows.size() >= 16 || now - announcedWindows.front().second > 5 * G_USEC_PER_SEC))
            announcedWindows.pop_front();
        announcedWindows.emplace_back(std::move(admitted->text), now);
        return answer();
    }

    // Answered when the app is through with it (messageDone), in order.
    const auto bytes = admitted->text.size();
    if (! link.send({{"t", Protocol::ToApp::pageMessage}, {"text", std::move(admitted->text)}, {"uri", admitted->address},
                     {"gen", generation}}))
    {
        gate->done(bytes);
        return answer();
    }
    unanswered.push_back({webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
}

void PageHost::messageDone(std::size_t bytes)
{
    gate->done(bytes);
    if (unanswered.empty())
        return;
    auto [reply, context] = unanswered.front();
    unanswered.pop_front();
    auto* nothing = jsc_value_new_undefined(context);
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
}

gboolean PageHost::decidePolicyThunk(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self)
{
    return static_cast<PageHost*>(self)->onDecidePolicy(d, t);
}

void PageHost::onViewSized(int width, int height)
{
    if (sized || width <= 1 || height <= 1)
        return;
    // Out of GTK's allocation pass: a load started inside it would find the view mid-layout.
    g_idle_add([](gpointer self) -> gboolean { static_cast<PageHost*>(self)->releaseHeldLoads(); return G_SOURCE_REMOVE; },
               this);
}

void PageHost::releaseHeldLoads()
{
    if (sized)
        return;
    sized = true;
    if (sizeWait != 0)
        g_source_remove(sizeWait);
    sizeWait = 0;
    while (! heldLoads.empty())
    {
        const auto m = std::move(heldLoads.front());
        heldLoads.pop_front();
        handle(m);
    }
}

void PageHost::sizeAllocateThunk(GtkWidget*, GdkRectangle* allocation, gpointer self)
{
    static_cast<PageHost*>(self)->onViewSized(allocation->width, allocation->height);
}

gboolean PageHost::sizeWaitEndedThunk(gpointer self)
{
    auto* host = static_cast<PageHost*>(self);
    host->sizeWait = 0;
    host->releaseHeldLoads();
    return G_SOURCE_REMOVE;
}

void PageHost::loadChangedThunk(WebKitWebView*, WebKitLoadEvent e, gpointer self)
{
    static_cast<PageHost*>(self)->onLoadChanged(e);
}

gboolean PageHost::loadFailedThunk(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self)
{
    return static_cast<PageHost*>(self)->onLoadFailed(uri, error);
}

GtkWidget* PageHost::createThunk(WebKitWebView*, WebKitNavigationAction* action, gpointer self)
{
    // window.open: report the address and give the page null instead of a window.
    static_cast<PageHost*>(self)->reportNewWindow(action);
    return nullptr;
}

void PageHost::reportNewWindow(WebKitNavigationAction* action)
{
    // WebKit does not say which frame asked. The web app's top page names each new window it
    // asks for just before (its click or its window.open); anything else came from a frame.
    const auto url = requestUri(action);
    const auto now = g_get_monotonic_time();
    bool named = false;
    for (auto it = announcedWindows.begin(); it != announcedWindows.end(); ++it)
        if (it->first == url && now - it->second <= 5 * G_USEC_PER_SEC)
        {
            announcedWindows.erase(it);
            named = true;
            break;
        }

    // The app decides; it needs to know whether the user asked for it, and from which page.
    link.send({{"t", Protocol::ToApp::newWindow},
               {"url", url},
               {"gesture", webkit_navigation_action_is_user_gesture(action) != FALSE},
               {"source", currentUri()},
               {"topFrame", named}});
}

bool PageHost::isAttachment(WebKitResponsePolicyDecision* decision)
{
    auto* response = webkit_response_policy_decision_get_response(decision);
    auto* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    return disposition != nullptr && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

void PageHost::onWebProcessGone(WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;

    // One crash gets a reload; a second one soon after would most likely repeat forever, so the
    // app is told the page failed and shows its offline page instead.
    const auto now = g_get_monotonic_time();
    const bool again = lastWebProcessCrash != 0 && now - lastWebProcessCrash < 10 * G_USEC_PER_SEC;
    lastWebProcessCrash = now;
    std::fprintf(stderr, "quibbet-web-helper: the web process ended (%s)%s\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory",
                 again ? ", the second time within 10 s" : "; reloading");

    if (! again)
        webkit_web_view_reload(view);
    else
        link.send({{"t", Protocol::ToApp::loadFailed},
                   {"url", currentUri()},
                   {"error", Protocol::pageCrashedError}});
}

void PageHost::webProcessGoneThunk(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    static_cast<PageHost*>(self)->onWebProcessGone(reason);
}

gboolean PageHost::enterFullscreenThunk(WebKitWebView*, gpointer self)
{
    static_cast<PageHost*>(self)->link.send({{"t", Protocol::ToApp::fullscreen}, {"on", true}});
    return FALSE;
}

gboolean PageHost::leaveFullscreenThunk(WebKitWebView*, gpointer self)
{
    static_cast<PageHost*>(self)->link.send({{"t", Protocol::ToApp::fullscreen}, {"on", false}});
    return FALSE;
}

void PageHost::closeThunk(WebKitWebView*, gpointer self)
{
    static_cast<PageHost*>(self)->link.send({{"t", Protocol::ToApp::close}});
}

gboolean PageHost::scriptMessageThunk(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self)
{
    static_cast<PageHost*>(self)->onScriptMessage(value, reply);
    return TRUE;
}

} // namespace QB::Browser::Helper
