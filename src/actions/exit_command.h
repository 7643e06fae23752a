// The exit action ("exit"): leaves the innermost loop, block or scenario, finishes the host's
// iterations ("automation"), or fails the step with its message (exit type 1).
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CExitCommand : public CCommandContainer {
 public:
  /// Reads "container" (expanded, lower-cased, "component" read as "block"; empty or missing
  /// is type 9 "container parameter is empty "), "exittype" (0 when missing) and "exitmsg"
  /// ("'Exit' <container> command" when missing or empty).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Always throws: type 1 with the exit message for exit type 1, else type 6 named after the
  /// container word.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"Exit"; }

  int32_t m_ExitType = 0;
  std::wstring m_ExitMessage;
  std::wstring m_ContainerWord;
};
