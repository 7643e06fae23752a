// The balloon of the player context as the screen captures see it: hidden while they read the
// screen, shown again after. The player context's room, above the desktop services, installs
// the two operations; until it does (or with a null context) there is no balloon to hide.
#pragma once

class CPlayerContext;

struct ContextBalloonHooks {
  /// Hides the context's balloon when it uses one; true when it did.
  bool (*hide)(CPlayerContext* context) = nullptr;
  /// Shows the balloon hidden before again.
  void (*show)(CPlayerContext* context) = nullptr;
};

/// Installs the operations (done once by the player context's code).
void SetContextBalloonHooks(ContextBalloonHooks hooks);
/// Hides the context's balloon; true when one was hidden (then ShowContextBalloon shows it).
bool HideContextBalloon(CPlayerContext* context);
void ShowContextBalloon(CPlayerContext* context);
