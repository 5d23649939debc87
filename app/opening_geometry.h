// Where a top-level window opens on a screen too small for the size it is made with.
#pragma once
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace dolv {

struct OpeningGeometry {
  QSize size;          // the window's own size, without the frame
  bool moved = false;  // false: the window manager places the window as it will
  QPoint framePos;     // where the frame's top left corner goes when moved
};

// wanted: the size the window is made with; least: the least size it can be given; available: the screen's free
// area (without its panels); frame: what the window manager puts around the window, null while that is not known
// (before the window is first shown), when room for a usual title bar and border is kept. Where the window with
// its frame fits into the area it keeps its size and its place; else it is cut to the area, never below least,
// and its frame put at the area's top left corner.
OpeningGeometry FitOpeningGeometry(const QSize& wanted, const QSize& least, const QRect& available,
                                   const QMargins& frame);

}  // namespace dolv
