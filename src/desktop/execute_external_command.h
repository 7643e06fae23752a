// The external-program action ("execexternal"): runs a batch file with up to 30 parameters
// within a time-out and puts its output into a variable or cuts it into several.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>
#include <vector>

class CExecuteExternalCommand : public CCommandContainer {
 public:
  std::wstring GetLogDescription() override { return L"Execute " + m_DisplayName; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ExecuteExternal"; }
  /// "externaltype" (as written), "externalfilename", "stylename", the output expressions
  /// (when there is a file name), "param1".."param30" with their "appendparamN" prefixes
  /// (only non-empty parameters are kept), "variable" and "timeout". Throws nothing.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Locates the batch file (as written, else "resources\batchfiles" in the program's
  /// folder), runs it with its quoted parameters and hands the output, without trailing CR LF
  /// pairs, to the expressions and the variable. A parameter holding a double quote is
  /// refused (it would end its quotes and add arguments of its own).
  void Execute(CPlayerContext* player) override;

  /// The runner entry of this action: no working folder, pauses through the player.
  std::wstring RunCommandLine(CPlayerContext* player, std::wstring& text);
  /// The command line of the located file and the parameters.
  std::wstring BuildCommandLine() const;

  std::wstring m_ExternalType = L"batch";
  std::wstring m_DisplayName;
  std::wstring m_FileName;
  std::vector<std::wstring> m_Parameters;
  std::vector<std::wstring> m_Prefixes;
  std::vector<int> m_ParameterNumbers;  ///< the attribute number of each kept parameter
  std::wstring m_Variable;
  int32_t m_Timeout = 60000;
  std::vector<std::wstring> m_Expressions;
};
