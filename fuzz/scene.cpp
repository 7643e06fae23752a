// The scene file of the simulated desktop: the bytes loaded as scene text (windows, screen,
// keyboard layout, clipboard); a bad line is the scene's runtime error.
#include "fuzz_support.h"

#include "platform/base/settings.h"
#include "platform/desktop/sim/sim_desktop.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Screens, windows and fills up to 256 pixels a side: a larger one is the same code on more
  // pixels, and the default limit (16384) lets one line fill a picture of 1 GiB, so the fuzzer
  // would spend its time painting pixels.
  plat::Settings::Instance().Override(plat::setting::kSimMaxScreenSide, L"256");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxfuzz::ScratchFile folder("");
  const std::string text(reinterpret_cast<const char*>(data), size);
  kxfuzz::Guarded([&] {
    // A desktop per input, so that no state of one input reaches the next; a small first
    // screen, as painting the default 1024 x 768 one took nearly all the time of an input.
    plat::sim::SimDesktop desktop(16, 16);
    // Images named by the scene are looked up in an empty folder of its own.
    desktop.LoadSceneText(text, folder.Path() + "-none");
  });
  return 0;
}
