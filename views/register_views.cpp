// The one place that hands every data view of this library to the main frame's view factory.
#include "views/register_views.h"

#include "views/chartview.h"

namespace dolv {

void RegisterViews() { RegisterChartViews(); }

}  // namespace dolv
