#include "bridge/HostInfo.h"

namespace QB::GUI::Commands
{

void getHostInfo(WebView::Request& request)
{
    request.result = { { "vendor", "Quibbet" } };
}

} // namespace QB::GUI::Commands
