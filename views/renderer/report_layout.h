// Sizes the viewer and the report renderer agree on: the chart pictures and how wide they are printed.
#pragma once

namespace dolv {

// Pixels of a report chart picture, and its width on the page: the viewer sizes the pictures' texts for that
// print size (legible at 8 pt and more), the renderer prints them exactly that wide.
inline constexpr int kReportChartWidthPx = 1200;
inline constexpr int kReportChartHeightPx = 800;
inline constexpr double kReportChartWidthMm = 160.0;

}  // namespace dolv
