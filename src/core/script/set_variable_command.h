// The "setvariable" action: sets a variable from its value text, optionally after one
// arithmetic operation on two operands, with a number or date/time format, or from a value
// stored encrypted in the scenario.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <memory>
#include <string>

class CSetVariableCommand : public CCommandContainer {
 public:
  /// Loads as a container, then decrypts an "encrypted" value once; an encrypted value or a
  /// "vartype" other than "number" turns arithmetic off.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// Reads the variable, its value (unless encrypted), scope, type and formats; an empty
  /// "variable" throws type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Sets the variable, logs and writes "e_text" ("*****" for an encrypted value, which is
  /// also set as it stands, without special-value resolution), then plays the children.
  void Execute(CPlayerContext* player) override;
  /// Lets go of the variable's name and value unless the next run keeps them.
  void ForgetReading() override;
  std::wstring GetLogDescription() override;
  void WriteLogDescription(std::wstring& out) override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"SetVariable"; }

  /// Why an operation written in the value was not calculated.
  enum class ArithmeticFault : uint8_t {
    kNone,            //!< calculated, or no operation written (a lone sign: "-5")
    kTwoOperations,   //!< more than one operator
    kFirstNotNumber,  //!< the left operand has no number at its start
    kSecondNotNumber, //!< the right operand has no number at its start
    kDivideByZero,
  };
  /// One operation of "+", "-", "/" or "*" on two numbers, blanks and tabs ignored; the result
  /// text, or empty when the text is no such operation. An operand is a number when a number
  /// is read at its start, whatever its value ("0.00" is one). The log lines show `shown`, the
  /// display twin of the text, when one is given; `fault` receives why nothing was calculated.
  static std::wstring EvaluateArithmetic(const std::wstring& text, const std::wstring* shown = nullptr,
                                         ArithmeticFault* fault = nullptr);

  CSetVariableCommand();

  /// Whether the value may be one arithmetic operation (true until the load or a reading
  /// says otherwise).
  bool Arithmetic() const { return (m_ActionFlags & kNoArithmetic) == 0; }
  void SetArithmetic(bool on) {
    m_ActionFlags = static_cast<uint8_t>(on ? m_ActionFlags & ~kNoArithmetic : m_ActionFlags | kNoArithmetic);
  }
  /// "encrypted" as loaded: 0, 1 (the value was decrypted at load) or 2 for any other number.
  int32_t Encrypted() const { return (m_ActionFlags & kEncryptedMask) >> kEncryptedShift; }

  // Read at every execution: empty in a loaded scenario until the step first runs.
  SlimText m_VariableName;
  SlimText m_Value;
  /// The value as log lines and displays show it: what came from a secret is "*****".
  SlimText m_ShownValue;
  // Scope, type and the formats, read at every execution and nearly always their defaults:
  // kept apart, made only for a step that reads another scope or type.
  struct Formats {
    Formats();
    SlimText scope;          // "script" by default
    SlimText variableType;   // "string" by default
    SlimText format;
    SlimText decimalSeparator;  // "." by default
    SlimText thousandsSeparator;
    SlimText currencySymbol;
    SlimText negativeSymbol;
    int32_t decimals = 4;
    int32_t groupSize = 3;
  };
  /// The step's own formats, made at the first call.
  Formats& GetFormats();
  /// The step's own formats, or the defaults that a step of the default scope and type uses.
  const Formats& CurrentFormats() const;

 private:
  // The flags in the step's spare byte.
  static constexpr uint8_t kNoArithmetic = 1;
  static constexpr unsigned kEncryptedShift = 1;
  static constexpr uint8_t kEncryptedMask = 3 << kEncryptedShift;
  // The last reading found an "expression" attribute.
  static constexpr uint8_t kValueRead = 8;
  void SetEncrypted(int32_t value) {
    const int32_t kept = value == 0 ? 0 : value == 1 ? 1 : 2;
    m_ActionFlags = static_cast<uint8_t>((m_ActionFlags & ~kEncryptedMask) | (kept << kEncryptedShift));
  }

  std::unique_ptr<Formats> m_pFormats;

  void SetSecretValue(CVariableManager* variables);
  // A number step whose value gave no number, or whose operation was not calculated, warns at
  // the default level: the variable holds what the text's start reads as, or 0, and a run
  // that computes a wrong total must not look like one that computed the right one. `set` is
  // the "%name% = value" text of the step.
  [[gnu::noinline]] void WarnOfUncalculatedNumber(CVariableManager* variables, ArithmeticFault fault,
                                                  std::wstring_view set);
};
