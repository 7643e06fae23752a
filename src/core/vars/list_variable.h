// The list variable: numbered elements name[1], name[2], ... that it owns. Elements are held
// shared so that a pointer variable can keep the element it refers to readable after the list
// is gone.
#pragma once

#include <memory>
#include <vector>

#include "core/vars/variable.h"

class CListVariable : public CVariable {
 public:
  /// Type "list", no elements.
  CListVariable(std::wstring name, std::wstring value, std::wstring scope);

  /// Appends a string variable name[n+1] with the value and the list's scope.
  void AddElement(std::wstring value);
  /// Takes over the variable (null: nothing), renamed to name[n+1].
  void AddElementVariable(CVariable* variable);
  /// Resolves a reference: the list's name gives its own value text, name[k] element k (a
  /// collection element resolves the rest of the reference), anything else an empty text.
  std::wstring GetElementValue(const std::wstring& reference) const;

  int32_t GetElementCount() const { return static_cast<int32_t>(m_Elements.size()); }
  /// Element k counted from 1; null outside 1..count.
  CVariable* GetElement(int32_t k) const;
  /// Element k counted from 1, shared; empty outside 1..count.
  std::shared_ptr<CVariable> GetSharedElement(int32_t k) const;

 private:
  std::wstring ElementName(size_t k) const;
  std::vector<std::shared_ptr<CVariable>> m_Elements;
};
