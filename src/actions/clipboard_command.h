// The clipboard action ("clipboard"): the clipboard's text copied into a variable, or a
// variable's value put on the clipboard.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CClipboardCommand : public CCommandContainer {
 public:
  /// Reads "variable" (as written, expanded), "resetclipboard" and "choice" (lower-cased,
  /// expanded): "read" or "write" chooses the direction of this execution, anything else
  /// chooses neither. An empty variable name is type 9 "'Variable Name' parameter is empty".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Read: the clipboard's Unicode text into the variable (script string; secret when it is
  /// the text the player last wrote there from a secret), "e_text" "%name% = text", and with
  /// "resetclipboard" the clipboard emptied afterwards. Write: the
  /// data-set column or variable of that name, as single-byte text, replaces the clipboard
  /// (an empty value leaves it empty, with a warning); "e_text" the value. The clipboard is
  /// closed on every way out; failures are type 1. Then the children play.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Clipboard"; }

  std::wstring m_VariableName;
  int32_t m_ResetClipboard = 0;
  int32_t m_ReadChosen = 0;
  int32_t m_WriteChosen = 0;

 private:
  class OpenClipboard;
  void ReadIntoVariable(CPlayerContext* player, OpenClipboard& clipboard);
  void WriteFromVariable(CPlayerContext* player, OpenClipboard& clipboard);
};
