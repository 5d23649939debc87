// Public header of the device library: context, configuration records and value conversions.
#pragma once
#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvConvert.h"
