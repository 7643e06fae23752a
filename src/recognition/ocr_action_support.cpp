// Shared pieces of the find-word and read-text actions.
#include "recognition/ocr_action_support.h"

#include <map>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/anchor.h"
#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "platform/desktop/desktop.h"
#include "recognition/ocr_engine.h"

// Helper steps for the OCR actions: move a screen area by an offset, hand the engine request on,
// and tidy text. UpdateOcrEngine packs an action's values into a map for LoadOcrEngine and turns a
// false answer into an exception through FailOcrAction, so its callers have no result to test.
// Nothing is kept between calls here; the engine and its loaded language belong to the player
// context.
void LogOcr(const std::wstring& text, int level) {
  CLogManager::GetInstance()->WriteString(text, level);
}

void FailOcrAction(const std::wstring& text) {
  qel::Throw(CQelException::kExecution, text);
}

// A scenario without an anchor object gives (0, 0) as well, so the offset can be added untested;
// `player` itself must not be null.
void CurrentAnchorOffset(CPlayerContext* player, int32_t& x, int32_t& y) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  CAnchor* anchor = scenario != nullptr ? scenario->GetCurrentAnchor() : nullptr;
  x = anchor != nullptr ? anchor->GetX() : 0;
  y = anchor != nullptr ? anchor->GetY() : 0;
}

void ShiftByMouse(OcrArea& area) {
  plat::Point cursor;
  plat::GetDesktop().GetCursorPos(&cursor);
  area.Shift(cursor.x, cursor.y);
  LogOcr(L"  Mouse Anchor: (" + std::to_wstring(cursor.x) + L", " + std::to_wstring(cursor.y) +
             L")",
         kLogUltra);
}

void UpdateOcrEngine(CPlayerContext* player, const std::wstring& language, int32_t engineMode,
                     const std::wstring& type, const std::wstring& included,
                     const std::wstring& excluded) {
  const std::map<std::wstring, std::wstring> request{{L"language", language},
                                                     {L"engine", std::to_wstring(engineMode)},
                                                     {L"type", type},
                                                     {L"char_whitelist", included},
                                                     {L"char_blacklist", excluded}};
  if (!LoadOcrEngine(player, request)) {
    LogOcr(L"[WARNING]: Failed to update OCR object.", kLogInfo);
    FailOcrAction(L"Failed to update OCR object");
  }
  LogOcr(L"** updated OCR object.", kLogUltra);
}

// The search runs over the output built so far, which keeps the order of first appearance: "abca"
// gives "abc".
std::wstring RemoveRepeatedChars(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (out.find(c) == std::wstring::npos) out.push_back(c);
  }
  return out;
}

std::wstring SafeFileComponent(std::wstring text) {
  // `at` stays on the "_" just written, so a longer run is taken pair by pair: "...." becomes "__"
  // and "..." becomes "_.".
  size_t at = 0;
  while ((at = text.find(L"..", at)) != std::wstring::npos) text.replace(at, 2, L"_");
  for (wchar_t& c : text) {
    if (c == L'/' || c == L'\\' || c == L':') c = L'_';
  }
  return text;
}

std::wstring TrimBlanks(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return L"";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
