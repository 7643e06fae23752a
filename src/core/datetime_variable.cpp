/*
 * Keeps the text a date-time variable is built with and hands it back from GetValue; no method
 * here changes m_Value. Construction passes name, value and scope to CVariable and the type to
 * SetType, which later callers can use again to replace m_Type. The other operations give fixed
 * answers that do not depend on this state, so they need no order of calls.
 */
#include "core/datetime_variable.h"

CDatetimeVariable::CDatetimeVariable(std::wstring name, std::wstring value, std::wstring scope,
                                     std::wstring type, std::wstring userPattern)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(std::move(type));
}

bool CDatetimeVariable::SetValue(const std::wstring&) { return true; }
std::wstring CDatetimeVariable::GetValue() const { return m_Value; }
bool CDatetimeVariable::WriteToCell(IWorkbook*, IWorksheet*, int32_t, int32_t,
                                    IWorkbookFormat*) {
  return false;
}
bool CDatetimeVariable::ApplyFunction(const std::wstring&, const std::wstring&,
                                      const std::wstring&, std::optional<int32_t>,
                                      std::vector<CVariable*>*) {
  return false;
}
// Gives -2 for any pair, even a variable compared with itself, the same answer as
// CompareTimeStructs.
int32_t CDatetimeVariable::Compare(const CVariable&) const { return -2; }
void CDatetimeVariable::SetType(std::wstring type) { m_Type = type; }
void CDatetimeVariable::SetFormat(std::wstring) {}
void CDatetimeVariable::SetToNow() {}
std::wstring CDatetimeVariable::ConvertPattern(const std::wstring&) const { return L""; }
bool CDatetimeVariable::ParseText(const std::wstring&, const std::wstring&, std::tm&) const {
  return false;
}
std::wstring CDatetimeVariable::FormatTime(const std::wstring&) const { return L""; }
std::wstring CDatetimeVariable::ExpandMarkers(std::wstring text) const { return text; }
bool CDatetimeVariable::AddDate(int32_t, int32_t, int32_t) { return false; }
bool CDatetimeVariable::AddTime(int32_t, int32_t, int32_t) { return false; }
// The first candidate wins whatever the variable holds: L"a", L"b" gives L"a". The empty list is
// tested first because front() on an empty vector is undefined.
std::wstring CDatetimeVariable::ChoosePattern(const std::vector<std::wstring>& c) const {
  return c.empty() ? L"" : c.front();
}
bool CDatetimeVariable::LastDayOfMonth() { return false; }
bool CDatetimeVariable::Shift(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              const wchar_t*) {
  return false;
}
int32_t CompareTimeStructs(const std::tm&, const std::tm&) { return -2; }
bool NormalizeLocalTime(std::tm&) { return false; }
