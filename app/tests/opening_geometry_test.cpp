// Where the main window opens on screens of several sizes, with panels and with frames known or not yet known.
#include "app/opening_geometry.h"

#include <gtest/gtest.h>

namespace {

using dolv::FitOpeningGeometry;
using dolv::OpeningGeometry;

TEST(OpeningGeometry, TheWindowKeepsItsSizeWhereItFitsElseTheScreensFreeArea) {
  const QSize wanted(1100, 750), least(600, 400);
  struct Case {
    const char* what;
    QRect available;
    QMargins frame;
    OpeningGeometry want;
  };
  const Case cases[] = {
      {"desktop", {0, 0, 1920, 1080}, {2, 2, 2, 2}, {wanted, false, {}}},
      {"just fits with its frame", {0, 0, 1104, 754}, {2, 2, 2, 2}, {wanted, false, {}}},
      {"one pixel too low", {0, 0, 1104, 753}, {2, 2, 2, 2}, {{1100, 749}, true, {0, 0}}},
      {"800 x 600", {0, 0, 800, 600}, {4, 30, 4, 4}, {{792, 566}, true, {0, 0}}},
      // A panel at the top and one at the left: the frame goes to the free area's corner.
      {"panels", {48, 32, 976, 736}, {4, 30, 4, 4}, {{968, 702}, true, {48, 32}}},
      // Before the window manager has framed the window: room for a usual title bar and border.
      {"frame not yet known", {0, 0, 1024, 768}, {}, {{1014, 728}, true, {0, 0}}},
      // Less room than the window's least size: the least size, at the area's corner.
      {"smaller than the least", {0, 0, 640, 400}, {2, 2, 2, 2}, {{636, 400}, true, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OpeningGeometry g = FitOpeningGeometry(wanted, least, c.available, c.frame);
    EXPECT_EQ(g.size, c.want.size);
    EXPECT_EQ(g.moved, c.want.moved);
    if (c.want.moved) {
      EXPECT_EQ(g.framePos, c.want.framePos);
    }
  }
}

}  // namespace
