#pragma once

namespace QB::Browser::Helper
{

// Every dialog this process opens (the folder dialog, WebKit's print dialog, a page's file or
// colour chooser) belongs to the app's main window, once the app has named it: each is made
// transient for it and modal as it appears. Menus and the inspector's window are not dialogs.
class DialogOwner
{
public:
    DialogOwner();
    ~DialogOwner();

    void setHost(unsigned long toplevelXid) { host = toplevelXid; }
    unsigned long getHost() const { return host; }

private:
    unsigned long host = 0;
    unsigned long hooks[2] = {0, 0};
    unsigned int signals[2] = {0, 0};
};

} // namespace QB::Browser::Helper
