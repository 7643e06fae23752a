// The "passwordgenerate" action: a random password from the chosen character classes, taking
// turns between the classes and shuffled, every choice from the system's cryptographic
// randomness; it is stored in a variable and never shown.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CGeneratePasswordCommand : public CCommandContainer {
 public:
  /// Reads "variable" (required), "length" (more than 3) and the four class flags, each
  /// switched off by a present 0; errors are type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Stores a new password in the variable (secret) and writes "e_text" "%name% = *****".
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override { return L"Generate Password"; }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"GeneratePass"; }

  /// A password of that length (at least 1) from the enabled classes in the order letters,
  /// mixed case, numbers, special; at least one class must be enabled.
  static std::wstring Generate(int32_t length, bool letters, bool mixedCase, bool numbers,
                               bool special);

  std::wstring m_VariableName;
  int32_t m_Length = 20;
  bool m_IncludeLetters = true;
  bool m_IncludeMixedCase = true;
  bool m_IncludeNumbers = true;
  bool m_IncludeSpecial = true;
};
