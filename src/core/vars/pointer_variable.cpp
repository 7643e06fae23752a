/*
 * Forwards reads to a list element whose ownership it shares, choosing by the target's type word
 * and class how much of a reference to pass on.
 */
#include "core/vars/pointer_variable.h"

#include "core/vars/collection_variable.h"
#include "core/vars/list_variable.h"

CPointerVariable::CPointerVariable(std::wstring name, std::wstring value, std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(L"pointer");
}

std::wstring CPointerVariable::GetValue() const {
  return m_Target ? m_Target->GetValue() : L"";
}

bool CPointerVariable::SetTarget(const CListVariable& list, int32_t index) {
  // An index out of range also drops the previous target, so a failed call leaves the pointer
  // empty.
  m_Target = list.GetSharedElement(index);
  return m_Target != nullptr;
}

std::wstring CPointerVariable::GetElementValue(const std::wstring& reference) const {
  if (!m_Target) return L"";
  if (m_Target->GetType() == L"list") {
    // The list compares the reference with its own name, so one that begins with the pointer's
    // name resolves only if the list's name fits too.
    if (const auto* list = dynamic_cast<const CListVariable*>(m_Target.get()))
      return list->GetElementValue(reference);
  }
  if (m_Target->GetType() == L"collection") {
    if (const auto* collection = dynamic_cast<const CCollectionVariable*>(m_Target.get())) {
      const std::wstring rest =
          reference.starts_with(m_Name.view()) ? reference.substr(m_Name.size()) : reference;
      return collection->GetMemberValue(rest);
    }
  }
  return m_Target->GetValue();
}
