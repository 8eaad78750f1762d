#pragma once

// A stand-in for JUCE 8's juce::WebBrowserComponent on Linux, which JUCE 7.0.5 lacks: script
// evaluation, native functions callable from the page, and the page hooks, with the same
// names and call shapes. The page runs in WebKitGTK inside a helper process of ours; its
// window is embedded here through juce::XEmbedComponent, and the two sides talk over pipes.
// Nothing in this folder depends on the rest of the app.

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace QB::Browser
{

class WebBrowserComponent : public juce::Component
{
public:
    // May be called from any thread, at most once; later calls are ignored.
    using NativeFunctionCompletion = std::function<void(juce::var)>;
    using NativeFunctionArgs = juce::Array<juce::var>;
    using NativeFunction = std::function<void(const NativeFunctionArgs&, NativeFunctionCompletion)>;

    class EvaluationResult
    {
    public:
        struct Error
        {
            enum class Type { unknown, javascript, unsupportedReturnType };
            Type type = Type::unknown;
            juce::String message;
        };

        explicit EvaluationResult(const juce::var& result) : value(result) {}
        explicit EvaluationResult(const Error& e) : error(e) {}

        // Exactly one of these is non-null.
        const juce::var* getResult() const { return value ? &*value : nullptr; }
        const Error* getError() const { return error ? &*error : nullptr; }

    private:
        std::optional<juce::var> value;
        std::optional<Error> error;
    };

    using EvaluationCallback = std::function<void(EvaluationResult)>;

    class Options
    {
    public:
        enum class Backend { defaultBackend, ie, webview2 };

        // The Windows engine's options; on this platform only the user data folder has a
        // meaning: it roots the engine's website data and caches.
        class WinWebView2
        {
        public:
            WinWebView2 withUserDataFolder(const juce::File& folder) const { auto c = *this; c.userDataFolder = folder; return c; }
            WinWebView2 withDLLLocation(const juce::File& f) const { auto c = *this; c.dllLocation = f; return c; }
            WinWebView2 withStatusBarDisabled() const { auto c = *this; c.statusBarDisabled = true; return c; }
            WinWebView2 withBuiltInErrorPageDisabled() const { auto c = *this; c.builtInErrorPageDisabled = true; return c; }
            WinWebView2 withBackgroundColour(juce::Colour colour) const { auto c = *this; c.backgroundColour = colour; return c; }

            juce::File getUserDataFolder() const { return userDataFolder; }

        private:
            juce::File userDataFolder, dllLocation;
            bool statusBarDisabled = false, builtInErrorPageDisabled = false;
            juce::Colour backgroundColour = juce::Colours::white;
        };

        Options withBackend(Backend b) const { auto c = *this; c.backend = b; return c; }
        Options withNativeIntegrationEnabled(bool enabled = true) const { auto c = *this; c.nativeIntegration = enabled; return c; }
        Options withWinWebView2Options(const WinWebView2& o) const { auto c = *this; c.webView2 = o; return c; }
        Options withKeepPageLoadedWhenBrowserIsHidden() const { auto c = *this; c.keepLoadedWhenHidden = true; return c; }
        Options withNativeFunction(const juce::Identifier& name, NativeFunction fn) const
        {
            auto c = *this;
            c.nativeFunctions[name] = std::move(fn);
            return c;
        }
        // Our addition: native functions answer only top-frame pages whose origin (scheme,
        // host, port) equals the origin of one of these addresses, and only such pages may ask
        // for a new window (after a user gesture, one a second at most). With none, nobody is.
        Options withTrustedOrigin(const juce::String& address) const { auto c = *this; c.trustedOrigins.addIfNotAlreadyThere(address); return c; }
        // Our addition: the engine's cache folder. Default: "cache" inside the user data folder.
        // Both are made private to the user (0700); with no user data folder, or one that
        // cannot be made private, nothing is kept on disk.
        Options withCacheFolder(const juce::File& f) const { auto c = *this; c.cacheFolder = f; return c; }
        // Our addition, for tests and unusual installs: where the helper program lives.
        // Default: "quibbet-web-helper" beside the running executable, else in the installed
        // helper folder relative to it (../libexec/quibbet).
        Options withHelperExecutable(const juce::File& f) const { auto c = *this; c.helperExecutable = f; return c; }
        // Our addition: WebKit's inspector (F12, Ctrl+Shift+I, "Inspect Element" in the context
        // menu) and the page's console messages on standard error, with their level.
        Options withDeveloperToolsEnabled(bool enabled = true) const { auto c = *this; c.developerTools = enabled; return c; }

        Backend getBackend() const { return backend; }
        bool isNativeIntegrationEnabled() const { return nativeIntegration; }
        bool keepsPageLoadedWhenBrowserIsHidden() const { return keepLoadedWhenHidden; }
        const WinWebView2& getWinWebView2BackendOptions() const { return webView2; }
        const std::map<juce::Identifier, NativeFunction>& getNativeFunctions() const { return nativeFunctions; }
        const juce::StringArray& getTrustedOrigins() const { return trustedOrigins; }
        juce::File getHelperExecutable() const { return helperExecutable; }
        juce::File getCacheFolder() const { return cacheFolder; }
        bool areDeveloperToolsEnabled() const { return developerTools; }

    private:
        Backend backend = Backend::defaultBackend;
        bool nativeIntegration = false, keepLoadedWhenHidden = false, developerTools = false;
        WinWebView2 webView2;
        std::map<juce::Identifier, NativeFunction> nativeFunctions;
        juce::StringArray trustedOrigins;
        juce::File helperExecutable, cacheFolder;
    };

    // Two constructors rather than a default argument: GCC cannot use Options{} as a default
    // argument inside the enclosing class.
    WebBrowserComponent();
    explicit WebBrowserComponent(const Options& options);
    ~WebBrowserComponent() override;

    // Navigation. Message thread only. Headers are "Name: value" lines.
    void goToURL(const juce::String& url, const juce::StringArray* headers = nullptr,
                 const juce::MemoryBlock* postData = nullptr);
    void stop();
    void goBack();
    void goForward();
    void refresh();

    // Runs a script in the top frame of the current page; the callback (optional) gets the
    // value or the error on the message thread. Message thread only. Dropped without a call
    // when the helper dies first.
    void evaluateJavascript(const juce::String& script, EvaluationCallback callback = nullptr);

    // Our additions. The document shown, counted from 0 as documents replace each other (a
    // reload, a navigation, a new helper); same-document navigations keep it. Message thread.
    std::uint64_t getPage() const;
    // evaluateJavascript, but only in `page`: once another document has replaced it, the
    // script is dropped and the callback gets an error. Message thread only.
    void evaluateJavascriptOnPage(std::uint64_t page, const juce::String& script, EvaluationCallback callback = nullptr);

    // Page hooks, all called on the message thread.
    virtual bool pageAboutToLoad(const juce::String& newURL) { juce::ignoreUnused(newURL); return true; }
    virtual void pageFinishedLoading(const juce::String& url) { juce::ignoreUnused(url); }
    // Ours: another document has replaced the one shown (getPage() has moved on); its calls
    // are answered no more.
    virtual void pageReplaced() {}
    // Return false to keep the engine from showing its own error page. errorInfo is
    // pageCrashedError when the page's web process died twice in a short time (ours).
    static const char* const pageCrashedError;
    virtual bool pageLoadHadNetworkError(const juce::String& errorInfo) { juce::ignoreUnused(errorInfo); return true; }
    virtual void windowCloseRequest() {}
    virtual void newWindowAttemptingToLoad(const juce::String& newURL) { juce::ignoreUnused(newURL); }

    // Our additions.
    // Starts an external drag of these files from inside the page, where the helper holds the
    // pointer (text/uri-list, copy only). Refused (false) when the mouse button is not down
    // in the page or the helper is gone. Message thread only.
    bool startFileDrag(const juce::StringArray& fullPaths);
    // Our addition: a folder dialog that belongs to this component's window (transient for it
    // and modal, so it stays above it and the page takes no input meanwhile), starting in
    // `folder`. `done` gets the chosen folder, or File() when the user cancelled; a later call
    // closes a dialog still open, whose `done` is then never called, and so does the end of
    // the helper. Message thread only.
    void chooseFolder(const juce::String& title, const juce::File& folder, std::function<void(juce::File)> done);
    // False once the helper process has died for good; the owner may then rebuild the component.
    bool isHelperRunning() const;
    // A helper that dies is replaced by a new one at once, with an empty page; this is called
    // (message thread) when the new one is in place, so the owner can load a page again. Calls
    // the old page made are dropped unanswered.
    std::function<void()> onHelperRestarted = [] {};
    // Called on the message thread when the helper dies and is not replaced: it could not be
    // started, or it died too often in a short time.
    std::function<void()> onHelperDied = [] {};
    // What went wrong once onHelperDied has been called, as the end of a sentence about the
    // program ("its browser helper /usr/libexec/quibbet/quibbet-web-helper could not be started:
    // No such file or directory"); empty before.
    juce::String getHelperFailure() const;

    // Component
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics&) override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebBrowserComponent)
};

} // namespace QB::Browser
