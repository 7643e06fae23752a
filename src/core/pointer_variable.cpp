/*
 * Sets up a variable of type "pointer"; its value and element lookups give empty texts, and
 * SetTarget answers false.
 */
#include "core/pointer_variable.h"

#include "core/list_variable.h"

CPointerVariable::CPointerVariable(std::wstring name, std::wstring value, std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(L"pointer");
}

std::wstring CPointerVariable::GetValue() const { return L""; }
bool CPointerVariable::SetTarget(const CListVariable&, int32_t) { return false; }
std::wstring CPointerVariable::GetElementValue(const std::wstring&) const { return L""; }
