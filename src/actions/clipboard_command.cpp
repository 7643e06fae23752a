// Copying text between the clipboard and a variable.
#include "actions/clipboard_command.h"

#include "core/base/log_manager.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/desktop/desktop.h"

// Closes the clipboard on every way out of the scope that opened it.
class CClipboardCommand::OpenClipboard {
 public:
  explicit OpenClipboard(plat::Desktop& desktop) : m_desktop(desktop) {
    m_open = desktop.OpenClipboard(plat::kNullWindow);
  }
  ~OpenClipboard() { Close(); }
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;
  bool IsOpen() const { return m_open; }
  void Close() {
    if (m_open) m_desktop.CloseClipboard();
    m_open = false;
  }

 private:
  plat::Desktop& m_desktop;
  bool m_open = false;
};

void CClipboardCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"variable", m_VariableName, false, true);
  if (m_VariableName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"'Variable Name' parameter is empty");
  }
  parser->GetIntAttribute(node, L"resetclipboard", m_ResetClipboard);
  // The choice of this execution only: a choice that changes between executions (through a
  // variable) must not leave the former direction marked.
  std::wstring choice;
  parser->GetAttribute(node, L"choice", choice, true, true);
  m_ReadChosen = choice == L"read" ? 1 : 0;
  m_WriteChosen = choice == L"write" ? 1 : 0;
}

std::wstring CClipboardCommand::GetLogDescription() {
  if (m_WriteChosen != 0) return L"Write to clipboard: %" + m_VariableName + L"%";
  return L"Read From Clipboard To: %" + m_VariableName + L"%";
}

void CClipboardCommand::Execute(CPlayerContext* player) {
  OpenClipboard clipboard(plat::GetDesktop());
  if (!clipboard.IsOpen()) qel::Throw(CQelException::kExecution, L"Cannot open the clipboard");
  if (m_ReadChosen != 0) {
    ReadIntoVariable(player, clipboard);
  } else if (m_WriteChosen != 0) {
    WriteFromVariable(player, clipboard);
  } else {
    qel::Throw(CQelException::kExecution, L"Invalid Choice (Choose to Read or Write from Clipboard)");
  }
  clipboard.Close();
  if (GetChildCount() > 0) Play(player);
}

void CClipboardCommand::ReadIntoVariable(CPlayerContext* player, OpenClipboard& clipboard) {
  CLogManager* log = CLogManager::GetInstance();
  plat::Desktop& desktop = plat::GetDesktop();
  log->Write(L"Reading from clipboard", kLogUltra);
  std::wstring text;
  if (!desktop.GetClipboardText(plat::cf::kUnicodeText, &text)) {
    qel::Throw(CQelException::kExecution, L"Cannot copy from the clipboard");
  }
  clipboard.Close();
  // What the player wrote there from a secret is still the secret when it is read back.
  const bool secret = !player->m_ClipboardSecret.empty() && text == player->m_ClipboardSecret;
  player->GetVariableManager()->SetVariable(m_VariableName, text, L"script", L"string", L"",
                                            false, secret);
  const std::wstring result =
      L"%" + m_VariableName + L"% = " + player->GetVariableManager()->ShownValue(m_VariableName, text);
  WriteAttribute(L"e_text", result);
  log->WriteString(L"Read from clipboard: " + result, kLogUltra);
  if (m_ResetClipboard == 0) return;
  log->Write(L"Resetting clipboard value to empty", kLogUltra);
  OpenClipboard again(desktop);
  if (again.IsOpen()) desktop.EmptyClipboard();
}

void CClipboardCommand::WriteFromVariable(CPlayerContext* player, OpenClipboard& clipboard) {
  CLogManager* log = CLogManager::GetInstance();
  CVariableManager* variables = player->GetVariableManager();
  plat::Desktop& desktop = plat::GetDesktop();
  log->Write(L"Writing into clipboard", kLogUltra);
  desktop.EmptyClipboard();
  std::wstring value;
  std::wstring shown;
  if (variables->GetDataSetValue(m_VariableName, value)) {
    log->Write(L"Variable was found in csv file", kLogUltra);
    shown = value;
  } else {
    variables->EnsureVariable(m_VariableName);
    variables->GetVariableValue(value, m_VariableName);
    shown = variables->ShownValue(m_VariableName, value);
  }
  // The clipboard now holds this value or nothing: a secret written before is gone from it.
  player->m_ClipboardSecret.clear();
  if (value.empty()) {
    log->Write(L"Warning: Writing into clipboard an empty value", kLogInfo);
  } else {
    // The value goes whole, as Unicode text: what another program pastes or the read choice
    // reads back is the value, whatever its characters.
    if (!desktop.SetClipboardText(plat::cf::kUnicodeText, value)) qel::Throw(CQelException::kExecution, L"Cannot write to the clipboard");
    if (shown != value) player->m_ClipboardSecret = value;
  }
  clipboard.Close();
  WriteAttribute(L"e_text", shown);
  log->WriteString(L"Wrote to clipboard: " + shown, kLogUltra);
}
