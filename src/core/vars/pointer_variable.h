// The pointer variable: stands for one element of a list. Its value text is the reference it
// stands for (list[index]); reading it reads the element.
#pragma once

#include <memory>

#include "core/vars/variable.h"

class CListVariable;

class CPointerVariable : public CVariable {
 public:
  /// Type "pointer", no target.
  CPointerVariable(std::wstring name, std::wstring value, std::wstring scope);

  /// The target's value, or an empty text without target.
  std::wstring GetValue() const override;

  /// Points at element `index` (from 1) of the list; false, without target, when the index is
  /// outside 1..count. The element stays readable while the pointer lives.
  bool SetTarget(const CListVariable& list, int32_t index);
  /// Resolves a reference through the target (a list resolves it whole, a collection the rest
  /// after the pointer's name); empty without target.
  std::wstring GetElementValue(const std::wstring& reference) const;

  CVariable* GetTarget() const { return m_Target.get(); }

 private:
  std::shared_ptr<CVariable> m_Target;
};
