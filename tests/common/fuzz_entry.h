// The libFuzzer entry point of a fuzz target, defined only in the target's own libFuzzer build
// (DOLV_LIBFUZZER); in the suite the target's function is called by the fixed-iteration driver instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef DOLV_LIBFUZZER
#define DOLV_FUZZ_ENTRY(function) \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return function(data, size); }
#else
#define DOLV_FUZZ_ENTRY(function)
#endif

// A broken property of the input under test: said on stderr, then the process ends as a crash, which the fuzzer
// reports with the input that caused it.
#define DOLV_FUZZ_CHECK(condition)                                                                    \
  do {                                                                                                \
    if (!(condition)) {                                                                               \
      std::fprintf(stderr, "fuzz property broken at %s:%d: %s\n", __FILE__, __LINE__, #condition);    \
      std::abort();                                                                                   \
    }                                                                                                 \
  } while (0)
