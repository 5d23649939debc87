// CChartProgress: what a chart control needs of the application while it draws: progress, pump, abort.
#pragma once

// The application's status-bar progress, seen from the chart. A long draw sets a range, steps it
// every tenth serie, lets one waiting message run after each step and stops when the user aborts.
// Any handler the pump runs may call back into the control; the control is built for that.
class CChartProgress {
 public:
  virtual ~CChartProgress() = default;
  virtual void SetProgressRange(int range) = 0;  // -1 ends the progress display
  virtual void StepProgress() = 0;
  virtual void PumpOneMessage() = 0;
  virtual bool IsAbortRequested() = 0;  // the user pressed Escape
};
