// The type-text action.
#include "desktop/keyboard_type_text_command.h"

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/keyboard_input.h"
#include "core/script/player_context.h"
#include "core/script/xml_parser.h"
#include "core/vars/encrypted_value.h"

#include <string_view>

namespace {
constexpr const wchar_t* kMaskedText = L"******************";
// What a description of a remote run begins with (a literal: its data ends in a null).
constexpr std::wstring_view kRemotePrefix = L"Remote ";
}

void CKeyboardTypeTextCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  parser->GetIntAttribute(node, L"encrypted", m_Encrypted);
  if (m_Encrypted != 1) return;
  parser->GetChildElementText(node, L"Text", m_Text.Edit(), true);
  parser->GetChildElementText(node, L"Text", m_RawText.Edit(), false);
  if (m_Text.empty()) desk::Throw(CQelException::kParameterNotDefined, L"Parameter text is empty");
  const std::string key = GetEncryptedValueKey();
  std::wstring decrypted;
  BlowfishDecryptHexW(key, decrypted, m_Text);
  m_Text = decrypted;
  BlowfishDecryptHexW(key, m_DecryptedRaw.Edit(), m_RawText);
  m_RawText = m_DecryptedRaw;
}

void CKeyboardTypeTextCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetIntAttribute(node, L"delay", m_Delay);
  m_IsRemote = 0;
  parser->GetIntAttribute(node, L"isremote", m_IsRemote);
  if (m_Encrypted == 0) {
    // Emptied in place: the texts keep their memory from one execution to the next.
    std::wstring& text = m_Text.Edit();
    std::wstring& raw = m_RawText.Edit();
    text.clear();
    raw.clear();
    parser->GetChildElementText(node, L"Text", text, true);
    parser->GetChildElementText(node, L"Text", raw, false);
    std::wstring annotated = m_RawText;
    parser->ExpandVariablesAnnotated(annotated, L"<b>", L"</b>");
    WriteAttribute(L"e_text", annotated);
  } else {
    m_Text = m_DecryptedRaw;
    parser->ExpandVariables(m_Text.Edit(), true);
    WriteAttribute(L"e_text", kMaskedText);
  }
  if (m_Text.empty()) desk::Throw(CQelException::kParameterNotDefined, L"Parameter text is empty");
  std::wstring cleanup;
  if (parser->GetAttribute(node, L"cleanup", cleanup, false, false)) {
    if (!m_CleanupCombination) m_CleanupCombination = std::make_unique<CKeyboardKeyComboCommand>();
    m_CleanupCombination->LoadParameters(parser, node);
    // A combination whose description names any step is played: an action without its key
    // ends there in "No key/action pairs are defined". The description of a remote run begins
    // with "Remote ", which names no step: it is read after that prefix.
    const std::wstring description = m_CleanupCombination->GetLogDescription();
    std::wstring_view steps = description;
    if (steps.starts_with(kRemotePrefix)) steps.remove_prefix(kRemotePrefix.size());
    if (steps != L"Keyboard Combination: ") m_Cleanup = true;
  }
}

std::wstring CKeyboardTypeTextCommand::Description(const wchar_t* start) const {
  if (m_Encrypted != 0) return std::wstring(start) + L" " + kMaskedText;
  // The text as written: a %name% reference is described as the reference, not its value.
  std::wstring head = m_RawText.substr(0, 18);
  const size_t feed = head.find(L'\n');
  if (feed != std::wstring::npos && feed >= 2) head.resize(feed);
  return std::wstring(start) + L"\"" + head + L"\"";
}

std::wstring CKeyboardTypeTextCommand::GetLogDescription() {
  return Description(m_IsRemote != 0 ? kRemotePrefix.data() : L"Type text ");
}

std::wstring CKeyboardTypeTextCommand::GetBalloonText() { return Description(L"Type text "); }

desk::RemoteRequest CKeyboardTypeTextCommand::BuildRemoteRequest() const {
  desk::RemoteRequest request;
  request.word = L"typetext";
  request.param1 = m_Text;
  request.param2 = L"delay=" + std::to_wstring(m_Delay);
  return request;
}

void CKeyboardTypeTextCommand::Execute(CPlayerContext* player) {
  if (m_IsRemote != 0) {
    desk::SendAndLog(BuildRemoteRequest(), player, L"Info: Type text executed successfully on remote session",
                     L"Error: Failed to type Text on the remote session");
    return;
  }
  player->Sleep(100);
  CKeyboardInput keyboard;
  keyboard.m_pContext = player;
  keyboard.m_PauseAfterKeyUp = m_Delay / 2;
  keyboard.TypeString(m_Text);
  if (m_Cleanup) m_CleanupCombination->Execute(player);
  if (GetChildCount() > 0) Play(player);
}
