#pragma once

#include "webview/Request.h"

namespace QB::GUI::Commands
{

// "getHostInfo": tells the page which host it runs in. The payload is not read.
void getHostInfo(WebView::Request& request);

} // namespace QB::GUI::Commands
