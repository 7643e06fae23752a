/*
 * Sets up a variable of type "number" on top of the common variable base, and hands back its
 * stored text unchanged as its value.
 */
#include "core/number_variable.h"

CNumberVariable::CNumberVariable(std::wstring name, std::wstring value, std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(L"number");
}

bool CNumberVariable::SetValue(const std::wstring&) { return false; }
std::wstring CNumberVariable::GetValue() const { return m_Value; }
bool CNumberVariable::WriteToCell(IWorkbook*, IWorksheet*, int32_t, int32_t, IWorkbookFormat*) {
  return false;
}
int32_t CNumberVariable::Compare(const CVariable&) const { return -2; }
void CNumberVariable::SetFormat(int32_t, int32_t, std::wstring, std::wstring, std::wstring,
                                std::wstring) {}
std::wstring CNumberVariable::FormatNumber(double) const { return L""; }
bool CNumberVariable::ParseNumber(std::wstring, double& value) const {
  // The output is set even though the result is false, so a caller's uninitialized double does not
  // stay undefined.
  value = 0;
  return false;
}
std::wstring FormatFixedSix(double) { return L""; }
