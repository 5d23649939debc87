// Where a top-level window opens on a screen too small for the size it is made with.
#include "app/opening_geometry.h"

namespace dolv {

OpeningGeometry FitOpeningGeometry(const QSize& wanted, const QSize& least, const QRect& available,
                                   const QMargins& frame) {
  // A window manager adds its frame only once the window is shown; until then allow for a usual one.
  const QMargins around = frame.isNull() ? QMargins(5, 35, 5, 5) : frame;
  const QSize room = available.size().shrunkBy(around);
  OpeningGeometry g;
  g.size = wanted;
  if (wanted.width() <= room.width() && wanted.height() <= room.height()) return g;
  g.size = wanted.boundedTo(room).expandedTo(least);
  g.moved = true;
  g.framePos = available.topLeft();
  return g;
}

}  // namespace dolv
