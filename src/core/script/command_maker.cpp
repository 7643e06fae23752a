// The loader's command maker.
#include "core/script/command_maker.h"

#include <atomic>

namespace {
std::atomic<const ICommandMaker*> g_commandMaker{nullptr};
}  // namespace

const ICommandMaker* SetCommandMaker(const ICommandMaker* maker) {
  return g_commandMaker.exchange(maker);
}

IQelCommand* MakeCommand(std::wstring_view typeWord) {
  const ICommandMaker* maker = g_commandMaker.load();
  return maker != nullptr ? maker->Create(typeWord) : nullptr;
}
