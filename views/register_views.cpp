// The one place that hands the pages made outside the window shell (the data views of this library and the
// documents page) to the main frame's view factory.
#include "views/register_views.h"

#include "app/device_docs.h"
#include "views/chartview.h"
#include "views/reportview.h"
#include "views/statusview.h"
#include "views/stringsview.h"
#include "views/timerangeview.h"

namespace dolv {

void RegisterViews() {
  RegisterChartViews();
  RegisterDocumentsView();
  RegisterStatisticsView();
  RegisterStatusView();
  RegisterStringsView();
  RegisterTimeRangeView();
}

}  // namespace dolv
