/*
 * Sets up a variable of type "list" whose element lookups give an empty text or null.
 */
#include "core/list_variable.h"

CListVariable::CListVariable(std::wstring name, std::wstring value, std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(L"list");
}

void CListVariable::AddElement(std::wstring) {}
// Ownership passes in with the call: the variable is deleted here, so the caller must not use it
// afterwards.
void CListVariable::AddElementVariable(CVariable* variable) { delete variable; }
std::wstring CListVariable::GetElementValue(const std::wstring&) const { return L""; }
CVariable* CListVariable::GetElement(int32_t) const { return nullptr; }
std::shared_ptr<CVariable> CListVariable::GetSharedElement(int32_t) const { return nullptr; }
std::wstring CListVariable::ElementName(size_t) const { return L""; }
