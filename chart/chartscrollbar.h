// CChartScrollBar: the scroll state of an axis (range, page, position) and the range moves its requests make.
#pragma once

class CChartAxis;

// The bar is never shown by the program, so it is kept as state without a window; the axis refreshes it
// whenever its range changes, and OnScroll applies a request the way a visible bar would.
class CChartScrollBar {
 public:
  enum ScrollCode { SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
                    SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8 };

  explicit CChartScrollBar(CChartAxis* axis) : m_pParentAxis(axis) {}

  // Marks range 1..c, page 10 and position for recomputation from the axis range and its series' extent.
  // Done on demand: an axis range changes with every point added, and the bar is rarely asked.
  void Refresh() { m_bDirty = true; }
  // Moves the position by the request and the axis range by the same number of tenths of its span.
  void OnScroll(int code, int thumbPosition);

  int GetMin() { Update(); return m_Min; }
  int GetMax() { Update(); return m_Max; }
  int GetPage() { Update(); return m_Page; }
  int GetPos() { Update(); return m_Pos; }

 private:
  void Update();
  bool m_bDirty = true;
  CChartAxis* m_pParentAxis;
  int m_Min = 1;
  int m_Max = 1;
  int m_Page = 1;
  int m_Pos = 1;
};
