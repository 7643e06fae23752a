/*
 * Owns its members through a map of unique pointers, so the pointers that lookups hand out are
 * borrowed and last until the member is replaced or the collection is destroyed.
 */
#include "core/vars/collection_variable.h"

CCollectionVariable::CCollectionVariable(std::wstring name, std::wstring value,
                                         std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(L"collection");
}

void CCollectionVariable::AddMember(const std::wstring& key, CVariable* member) {
  if (!member) return;
  m_Members[key].reset(member);
}

std::wstring CCollectionVariable::GetMemberValue(const std::wstring& key) const {
  // Tested before the members, so a member stored under the collection's own name is not reached
  // here.
  if (key == m_Name) return m_Value;
  const CVariable* member = GetMember(key);
  return member ? member->GetValue() : L"";
}

CVariable* CCollectionVariable::GetMember(const std::wstring& key) const {
  auto it = m_Members.find(key);
  return it == m_Members.end() ? nullptr : it->second.get();
}
