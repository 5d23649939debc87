// Public header of the device library: context, configuration records, value conversions, log stream reader,
// controller operations.
#pragma once
#include "lib/dolvapi/src/dolvConfig.h"
#include "lib/dolvapi/src/dolvConfigFile.h"
#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/src/dolvControl.h"
#include "lib/dolvapi/src/dolvConvert.h"
#include "lib/dolvapi/src/dolvOperations.h"
#include "lib/dolvapi/src/dolvRecords.h"
#include "lib/dolvapi/src/dolvStream.h"
