// What a person sees and does: the page's pixels inside the window, typing into the page,
// the page kept loaded out of view, and dragging files out of the page.
#include "BrowserFixture.h"

using namespace QB::Test;

class BrowserDesktop : public BrowserFixture
{
};
