// Plugs the data views into the main frame's pages; the viewer calls it before the frame is created.
#pragma once

namespace dolv {
void RegisterViews();
}
