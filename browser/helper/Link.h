#pragma once

#include "../Protocol.h"

#include <glib.h>

#include <functional>

namespace QB::Browser::Helper
{

// The helper's end of the pipes to the app: incoming frames are read on the GTK main loop,
// outgoing ones written at once. When the app goes away (end of file, broken stream) the
// helper has no reason to live and exits.
class Link
{
public:
    using Handler = std::function<void(const nlohmann::json&)>;

    Link(int inFd, int outFd);
    ~Link();

    void setHandler(Handler h) { handler = std::move(h); }
    // False when the message was too large to send.
    bool send(const nlohmann::json& message);

private:
    static gboolean readable(gint fd, GIOCondition condition, gpointer self);
    void readAvailable();

    int inFd, outFd;
    guint watch = 0;
    Protocol::FrameReader reader;
    Handler handler;
};

} // namespace QB::Browser::Helper
