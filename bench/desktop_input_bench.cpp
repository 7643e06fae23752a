// The player's cost of desktop input on the simulated desktop and on the x11 desktop (under an
// Xvfb that this program starts and ends; skipped with a line when Xvfb is absent), against
// the desktop's own cost of the same records measured in this run. Meant for a Release build
// (make bench; or cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release).
// - typing: CPU time per typed character of the keyboard simulator (its requested pauses go to
//   a virtual clock, so they cost nothing here), against submitting the same key records
//   straight to the desktop; goal below 0.1 ms per character, judged in a closing line;
// - a full-screen drag: events per second (wall time) of the pixel walk corner to corner and
//   back, against submitting the same absolute moves straight to the desktop.
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/desk/keyboard_input.h"
#include "desktop/desktop_action_support.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/desktop/x11/x11_backend.h"

#include "own_xvfb.h"

#include <fmt/format.h>

extern char** environ;

namespace {

// The time of the work on the clock (CPU or wall), on a desktop whose journal starts empty
// (the sim's journal grows with every record, which would make whichever side runs later look
// slower).
double Seconds(clockid_t which, const std::function<void()>& work) {
  if (auto* sim = dynamic_cast<plat::sim::SimDesktop*>(&plat::GetDesktop())) sim->ClearJournal();
  timespec a{}, b{};
  clock_gettime(which, &a);
  work();
  clock_gettime(which, &b);
  return (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
}

double CpuSeconds(const std::function<void()>& work) { return Seconds(CLOCK_PROCESS_CPUTIME_ID, work); }
double WallSeconds(const std::function<void()>& work) { return Seconds(CLOCK_MONOTONIC, work); }

std::wstring Text(size_t length) {
  const std::wstring sample = L"The quick brown fox jumps over the lazy dog, 0123456789! ";
  std::wstring text;
  while (text.size() < length) text += sample;
  text.resize(length);
  return text;
}

/// Prints the typing figures; the player's CPU milliseconds per character.
double Typing(plat::Desktop& desktop, const char* backend) {
  constexpr size_t kChars = 20000;
  const std::wstring text = Text(kChars);
  const double typed = CpuSeconds([&] {
    CKeyboardInput keyboard;
    keyboard.TypeString(text);
  });
  // The peer: the key records of each character (with Shift where the layout needs it)
  // handed to the desktop, one call per record as the simulator does.
  std::vector<plat::InputEvent> records;
  for (wchar_t c : text) {
    const int16_t scan = desktop.VkKeyScan(c);
    const uint16_t vk = static_cast<uint16_t>(scan & 0xFF);
    const bool shift = (scan >> 8) & 1;
    if (shift) records.push_back(plat::InputEvent::Key(plat::vk::kShift, 0x2A, 0));
    records.push_back(plat::InputEvent::Key(vk, 0, 0));
    records.push_back(plat::InputEvent::Key(vk, 0, plat::keyflag::kKeyUp));
    if (shift) records.push_back(plat::InputEvent::Key(plat::vk::kShift, 0x2A, plat::keyflag::kKeyUp));
  }
  const double raw = CpuSeconds([&] {
    for (const plat::InputEvent& e : records) desktop.SendInput({e});
  });
  std::printf("%s typing: %.4f ms CPU per character outside the pauses (goal < 0.1 ms); "
              "desktop alone %.4f ms; time ratio %.2f\n",
              backend, typed * 1000 / kChars, raw * 1000 / kChars, typed / raw);
  return typed * 1000 / kChars;
}

void Drag(plat::Desktop& desktop, const char* backend, int rounds) {
  const int w = desktop.ScreenWidth();
  const int h = desktop.ScreenHeight();
  size_t events = 0;
  const double walked = WallSeconds([&] {
    for (int i = 0; i < rounds; ++i) {
      desk::WalkPath(0, 0, w - 1, h - 1, w, h, L"Mouse drag is not executed");
      desk::WalkPath(w - 1, h - 1, 0, 0, w, h, L"Mouse drag is not executed");
      events += 2 * static_cast<size_t>(w);
    }
  });
  std::vector<plat::InputEvent> moves;
  for (int x = 0; x < w; ++x) moves.push_back(desk::AbsoluteMove(x, x * (h - 1) / (w - 1), w, h));
  const double raw = WallSeconds([&] {
    for (int i = 0; i < 2 * rounds; ++i)
      for (const plat::InputEvent& e : moves) desktop.SendInput({e});
  });
  std::printf("%s full-screen drag (%dx%d): %.0f events/s; desktop alone %.0f events/s; time ratio %.2f\n",
              backend, w, h, events / walked, events / raw, walked / raw);
}

}  // namespace

int main() {
  plat::VirtualClock clock;  // the requested pauses of typing cost nothing
  plat::ScopedClock scopedClock(clock);
  // The goal, judged for each desktop measured.
  std::string verdicts;
  auto note = [&](const char* backend, double ms) {
    verdicts += fmt::format("{}{} {} ({:.4f} ms)", verdicts.empty() ? "" : ", ", backend,
                            ms < 0.1 ? "met" : "NOT MET", ms);
  };
  {
    plat::sim::SimDesktop sim;
    plat::ScopedDesktop installed(sim);
    note("sim", Typing(sim, "sim"));
    Drag(sim, "sim", 20);
  }
  kxbench::OwnXvfb xvfb;
  if (xvfb.display().empty()) {
    std::printf("x11: not measured (Xvfb could not be started)\n");
  } else {
    try {
      std::unique_ptr<plat::Desktop> x11 = plat::x11::CreateX11Desktop(xvfb.display());
      plat::ScopedDesktop installed(*x11);
      note("x11", Typing(*x11, "x11"));
      Drag(*x11, "x11", 2);
    } catch (const plat::DesktopError& error) {
      std::printf("x11: not measured (%s)\n", error.what());
    }
  }
  std::printf("typing goal (below 0.1 ms CPU per character): %s\n", verdicts.c_str());
  return 0;
}
