/*
 * A variable of type "collection" that holds no members: one passed to AddMember is deleted at
 * once, and lookups give an empty string or null whatever the name.
 */
#include "core/collection_variable.h"

CCollectionVariable::CCollectionVariable(std::wstring name, std::wstring value,
                                         std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(L"collection");
}

void CCollectionVariable::AddMember(const std::wstring&, CVariable* member) { delete member; }
std::wstring CCollectionVariable::GetMemberValue(const std::wstring&) const { return L""; }
CVariable* CCollectionVariable::GetMember(const std::wstring&) const { return nullptr; }
