// The dialog-box action.
#include "actions/dialog_box_command.h"

#include "actions/pause_command.h"
#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/system_info.h"

#include <algorithm>
#include <vector>

// The result has at least one entry: an empty text gives one empty line, and a text ending in a
// line feed gives a last empty line, so "a\n" becomes "a" and "".
static std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(L'\n', begin);
    if (end == std::wstring::npos) {
      lines.push_back(text.substr(begin));
      return lines;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// Estimates the width from the character count, not from a font: 41 characters give 225.5, cut to
// 225.
static int TextWidth(const std::wstring& text) {
  size_t longest = 0;
  for (const std::wstring& line : SplitLines(text)) longest = std::max(longest, line.size());
  return static_cast<int>(static_cast<double>(longest) * 5.5);
}

// Estimates wrapping at 6 per character, a little more than the 5.5 of TextWidth, so the longest
// line can count as two rows: 100 characters at width 550 span 600, giving 1 + 600 / 550 = 2 rows,
// height 30. The width divides, so it must not be 0; the layout passes at least 200.
static int TextHeight(const std::wstring& text, int width) {
  if (text.empty()) return 0;
  int rows = 0;
  for (const std::wstring& line : SplitLines(text)) {
    const int span = static_cast<int>(line.size()) * 6;
    rows += span >= width ? 1 + span / width : 1;
  }
  return 15 * rows;
}

// Stacks message 1, the edit field, message 2 and the buttons from top to bottom. With 100
// characters in message 1 and no message 2, the text width is 550, the window 590 by 180, the edit
// field at 45, message 2 at 75 and the buttons at 115.
plat::InputWindowLayout ComputeInputWindowLayout(const std::wstring& message1,
                                                 const std::wstring& message2) {
  plat::InputWindowLayout layout;
  const int widest = std::max(TextWidth(message1), TextWidth(message2));
  layout.textWidth = std::clamp(widest, 200, 700);
  layout.windowWidth = layout.textWidth + 40;
  layout.message1Height = std::clamp(TextHeight(message1, layout.textWidth), 20, 150);
  // No lower bound here, unlike message 1: an empty message 2 takes no height.
  layout.message2Height = std::min(TextHeight(message2, layout.textWidth), 150);
  layout.windowHeight = std::max(layout.message1Height + layout.message2Height + 150, 180);
  layout.editY = layout.message1Height + 15;
  layout.message2Y = layout.message1Height + 45;
  layout.buttonY = layout.message1Height + layout.message2Height + 85;
  return layout;
}

void CDialogBoxCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"dialogtitle", m_Title, false, false);
  parser->GetAttribute(node, L"dialogicon", m_Icon, true, false);
  parser->GetAttribute(node, L"dialogmsg1", m_Message1, false, true);
  parser->GetAttribute(node, L"dialogmsg2", m_Message2, false, true);
  parser->GetAttribute(node, L"variable", m_Variable, false, false);
  parser->GetIntAttribute(node, L"timeout", m_TimeoutMs);
}

void CDialogBoxCommand::Execute(CPlayerContext* player) {
  std::wstring result = m_Message1;
  if (!m_Variable.empty()) result += L"\t" + m_Variable;
  if (!m_Message2.empty()) result += L"\t" + m_Message2;
  // Written before the wait, so the element already shows the messages if the answer ends the step
  // with an exception; the write at the end adds what AskForInput appended.
  WriteAttribute(L"e_text", result);
  OpenPauseInterval(player);
  if (m_Variable.empty()) {
    AskYesNo(player);
  } else {
    AskForInput(player, result);
  }
  WriteAttribute(L"e_text", result);
}

void CDialogBoxCommand::AskYesNo(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  std::wstring text = m_Message1;
  if (!m_Message2.empty()) text += L"\n\n" + m_Message2;
  text += L"\n\nDo you want to resume executing the scenario?";
  uint32_t style = plat::mb::kYesNo | plat::mb::kTopmost;
  if (m_Icon == L"error") {
    style |= plat::mb::kIconError;
  } else if (m_Icon == L"warning") {
    style |= plat::mb::kIconWarning;
  } else {
    // Any word other than the two above, the default "info" included, gets this icon.
    style |= plat::mb::kIconInformation;
  }
  // Zero and negative both become 0; a plain cast would turn -1 into 4294967295.
  const uint32_t timeout = m_TimeoutMs > 0 ? static_cast<uint32_t>(m_TimeoutMs) : 0;
  if (timeout == 0) style |= plat::mb::kSetForeground;
  const int answer = AskOnDesktop(player, text, m_Title, style, timeout);
  if (answer == plat::mb::kIdNo) {
    log->Write(L"Stop executing scenario upon user request", kLogAlways);
    auto* exit = new CQelException(CQelException::kExit,
                                   L"User did not want to resume after Dialog box action", 0, L"");
    // The exit name must be set before the throw: the containers go by it to decide which of them
    // takes the exit.
    exit->m_ExitName = L"scenario";
    throw exit;
  }
  log->Write(L"Resume executing scenario after Dialog Box action", kLogUltra);
}

void CDialogBoxCommand::AskForInput(CPlayerContext* player, std::wstring& result) {
  plat::InputWindowRequest request;
  // The name varies by user and by second, so two windows of one user within the same second share
  // it.
  request.className = L"PelsoraDialogBoxClass_" + plat::GetUserName() + L"_" +
                      std::to_wstring(plat::GetClock().UnixMillis() / 1000);
  request.title = m_Title;
  request.message1 = m_Message1;
  request.message2 = m_Message2;
  request.timeoutMs = m_TimeoutMs > 0 ? static_cast<uint32_t>(m_TimeoutMs) : 0;
  request.layout = ComputeInputWindowLayout(m_Message1, m_Message2);

  plat::InputWindowResult answer;
  try {
    answer = plat::GetInputWindows().Run(request);
  } catch (const std::exception& error) {
    CLogManager::GetInstance()->WriteNarrow(std::string("input window: ") + error.what(), kLogAlways);
    answer.outcome = plat::InputWindowOutcome::kCreateFailed;
  }
  ClosePauseInterval(player);
  // The two failure cases have no break: they rely on qel::Throw not returning.
  switch (answer.outcome) {
    case plat::InputWindowOutcome::kRegisterFailed:
      qel::Throw(CQelException::kExecution, L"Error registering pelsora dialog box.");
    case plat::InputWindowOutcome::kCreateFailed:
      qel::Throw(CQelException::kExecution, L"Error creating pelsora dialog box.");
    // OK with an empty field still sets the variable, to an empty text.
    case plat::InputWindowOutcome::kOk:
      player->GetVariableManager()->SetVariable(m_Variable, answer.input, L"script", L"string",
                                                L"", true);
      result += L"\t\t(User input: " + answer.input + L")";
      return;
    case plat::InputWindowOutcome::kClosed:
    // Both leave the variable untouched and the step succeeds; only the shown result tells.
    case plat::InputWindowOutcome::kTimedOut:
      result += L"\t\tNo User Input";
      return;
  }
}
