// The collection variable: named members that it owns, keyed by their full reference text
// (login[URL] for the member [URL] of login).
#pragma once

#include <map>
#include <memory>

#include "core/vars/variable.h"

class CCollectionVariable : public CVariable {
 public:
  /// Type "collection", no members.
  CCollectionVariable(std::wstring name, std::wstring value, std::wstring scope);

  /// Takes over the member under the key (a member already there is deleted; null: nothing).
  void AddMember(const std::wstring& key, CVariable* member);
  /// The collection's name gives its own value text, a member key the member's value,
  /// anything else an empty text.
  std::wstring GetMemberValue(const std::wstring& key) const;

  int32_t GetMemberCount() const { return static_cast<int32_t>(m_Members.size()); }
  /// The member under the key, or null.
  CVariable* GetMember(const std::wstring& key) const;

 private:
  std::map<std::wstring, std::unique_ptr<CVariable>> m_Members;
};
