// Core dumps off once a secret is held.
#include "platform/system/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>

#include "platform/base/settings.h"

namespace plat {
namespace {

std::atomic<bool> g_guarded{false};
std::atomic<bool> g_done{false};

}  // namespace

void GuardCoreDumps() { g_guarded.store(true); }

void NoteSecretDecrypted() {
  // The guard is tested first, so a call before GuardCoreDumps does not use up the single attempt;
  // the exchange then lets just one thread through, and the setting is read once.
  if (!g_guarded.load(std::memory_order_relaxed) || g_done.exchange(true)) return;
  if (Settings::Instance().Get(setting::kCoreDumps) == L"1") return;
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace plat
