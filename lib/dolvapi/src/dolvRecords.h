// Runtime records of the controller: per-module and per-string values, their unset marks, arrays and dumps.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/dolvapi/src/dolvUtil.h"

// Values of one module. The viewer's sample copies these 40 bytes whole, so the layout is fixed.
struct moduleVALUES {
  double temp;     // degrees Celsius, or Fahrenheit when the locale is imperial; UNSET_REAL when none
  double volt;     // V
  double impc;     // internal impedance; -2, -3, -4 mark measurement-range states
  int32_t soc;     // state of charge 0..100 %, -1 when none
  uint16_t alarm;  // module alarm bits
  uint8_t byps;    // averaged bypass value; 255 unset
  uint8_t reserved1;
  uint16_t alarm2;  // baseline, state-of-charge and blown-fuse bits
  uint8_t reserved2[6];
};
static_assert(sizeof(moduleVALUES) == 40);
static_assert(offsetof(moduleVALUES, temp) == 0);
static_assert(offsetof(moduleVALUES, volt) == 8);
static_assert(offsetof(moduleVALUES, impc) == 16);
static_assert(offsetof(moduleVALUES, soc) == 24);
static_assert(offsetof(moduleVALUES, alarm) == 28);
static_assert(offsetof(moduleVALUES, byps) == 30);
static_assert(offsetof(moduleVALUES, alarm2) == 32);
