/*
 * Numbers the elements of a list from 1, names them after the list and resolves textual references
 * to their values. Both adding methods build the next name from the current count, so the element
 * at vector position k - 1 is given the name ending in [k]. GetElementValue starts from a
 * reference text, while GetElement and GetSharedElement start from an index.
 */
#include "core/vars/list_variable.h"

#include "core/vars/collection_variable.h"

CListVariable::CListVariable(std::wstring name, std::wstring value, std::wstring scope)
    : CVariable(std::move(name), std::move(value), std::move(scope)) {
  SetType(L"list");
}

std::wstring CListVariable::ElementName(size_t k) const {
  return m_Name + L"[" + std::to_wstring(k) + L"]";
}

void CListVariable::AddElement(std::wstring value) {
  m_Elements.push_back(
      std::make_shared<CVariable>(ElementName(m_Elements.size() + 1), std::move(value), m_Scope));
}

void CListVariable::AddElementVariable(CVariable* variable) {
  if (!variable) return;
  variable->SetName(ElementName(m_Elements.size() + 1));
  // The shared pointer now owns the variable and will delete it, so it must come from new and the
  // caller must not free it.
  m_Elements.emplace_back(variable);
}

std::wstring CListVariable::GetElementValue(const std::wstring& reference) const {
  if (reference == m_Name) return m_Value;
  if (!reference.starts_with(m_Name.view())) return L"";
  for (size_t k = 1; k <= m_Elements.size(); ++k) {
    const std::wstring name = ElementName(k);
    // The closing bracket is part of the compared name, so "a[1]" does not match a reference to
    // "a[10]".
    if (!reference.starts_with(name)) continue;
    const CVariable* element = m_Elements[k - 1].get();
    if (!element) return L"";
    // The element itself is its value (a collection's too: "SUCCESS" for a web-store resource);
    // a rest after it names a member of a collection element.
    if (reference.size() > name.size() && element->GetType() == L"collection") {
      if (const auto* collection = dynamic_cast<const CCollectionVariable*>(element))
        return collection->GetMemberValue(reference.substr(name.size()));
    }
    return element->GetValue();
  }
  return L"";
}

CVariable* CListVariable::GetElement(int32_t k) const {
  return GetSharedElement(k).get();
}

std::shared_ptr<CVariable> CListVariable::GetSharedElement(int32_t k) const {
  if (k < 1 || static_cast<size_t>(k) > m_Elements.size()) return nullptr;
  return m_Elements[static_cast<size_t>(k) - 1];
}
