/*
 * Keeps a variable's text unchanged and reduces its scope and type to fixed lower-case words, so
 * that code reading them can compare exactly. The constructor runs both setters. Neither setter
 * reports an error: a word outside its set becomes the default, script for a scope and string for
 * a type.
 */
#include "core/variable.h"

#include "platform/ascii.h"

CVariable::CVariable(std::wstring name, std::wstring value, std::wstring scope)
    : m_Name(std::move(name)), m_Value(std::move(value)) {
  // Named with its class because virtual dispatch does not reach a derived override while the base
  // is being constructed; a derived class has to set its own type afterwards.
  CVariable::SetType(L"string");
  SetScope(std::move(scope));
}

void CVariable::SetScope(std::wstring scope) {
  plat::LowerAsciiInPlace(scope);
  // Global becomes global, while local or an empty text becomes script.
  m_Scope = (scope == L"global" || scope == L"internal") ? scope : L"script";
}

bool CVariable::SetValue(const std::wstring& text) {
  m_Value = text;
  return true;
}

std::wstring CVariable::GetValue() const { return m_Value; }

bool CVariable::WriteToCell(IWorkbook*, IWorksheet*, int32_t, int32_t, IWorkbookFormat*) {
  return false;
}

bool CVariable::ApplyFunction(const std::wstring&, const std::wstring&, const std::wstring&,
                              std::optional<int32_t>, std::vector<CVariable*>*) {
  return false;
}

int32_t CVariable::Compare(const CVariable&) const { return -2; }

void CVariable::SetType(std::wstring type) {
  plat::LowerAsciiInPlace(type);
  static const wchar_t* const kTypes[] = {L"datetime", L"date", L"time", L"number",
                                          L"list", L"pointer", L"collection", L"string"};
  // The match is on the whole lower-cased word: Number is stored as number, but numbers ends up as
  // string.
  for (const wchar_t* known : kTypes) {
    if (type == known) {
      m_Type = type;
      return;
    }
  }
  m_Type = L"string";
}

void CVariable::CapitalizeWords() {}
void CVariable::Split(std::vector<CVariable*>& parts, const std::wstring&) { parts.clear(); }
bool CVariable::Truncate(int32_t) { return true; }

int32_t CompareValueTexts(const std::wstring&, const std::wstring&) { return -2; }
bool IsNumberText(const std::wstring&) { return false; }
int32_t CompareNumbers(double, double) { return -2; }
int32_t CompareStrings(const std::wstring&, const std::wstring&) { return -2; }
bool GetDatePatterns(const std::wstring&, std::vector<std::wstring>& patterns) {
  patterns.clear();
  return false;
}
bool GetTimePatterns(const std::wstring&, std::vector<std::wstring>& patterns) {
  patterns.clear();
  return false;
}
bool ReadNumberText(const std::wstring&, double*) { return false; }
