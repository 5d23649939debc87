// The screen the offscreen tests run on. The platform's own is 800 x 800, narrower than the main window is made:
// the tests get a desktop's, and a test program for small screens the one it names (DOLV_TEST_SCREEN, a file of
// app/tests/data). To be called before the application object exists.
#pragma once
#include <cstdlib>

#ifndef DOLV_TEST_SCREEN
#define DOLV_TEST_SCREEN "1920x1080"
#endif

inline void UseOffscreenTestScreen() {
  setenv("QT_QPA_PLATFORM", "offscreen:configfile=" DOLV_SOURCE_DIR "/app/tests/data/screen-" DOLV_TEST_SCREEN ".json",
         1);
}
