// The balloon hooks of the screen captures.
#include "core/desk/context_balloon.h"

#include <atomic>

namespace {

// Null until SetContextBalloonHooks runs; atomic, so installing may overlap a capture on another
// thread.
std::atomic<bool (*)(CPlayerContext*)> g_hide{nullptr};
std::atomic<void (*)(CPlayerContext*)> g_show{nullptr};

}  // namespace

void SetContextBalloonHooks(ContextBalloonHooks hooks) {
  g_hide.store(hooks.hide);
  g_show.store(hooks.show);
}

bool HideContextBalloon(CPlayerContext* context) {
  // Loaded once, so the null test and the call use the same pointer even if the hooks change in
  // between.
  bool (*hide)(CPlayerContext*) = g_hide.load();
  return context != nullptr && hide != nullptr && hide(context);
}

void ShowContextBalloon(CPlayerContext* context) {
  void (*show)(CPlayerContext*) = g_show.load();
  if (context != nullptr && show != nullptr) show(context);
}
