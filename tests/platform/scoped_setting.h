// A setting given a value for the length of a test.
#pragma once

#include <optional>
#include <string>

#include "platform/settings.h"

namespace kxtest {

/// Gives a setting a value for the lifetime of the object (an empty value afterwards when it
/// had none: an empty setting counts as not set).
class ScopedSetting {
 public:
  ScopedSetting(std::wstring name, const std::wstring& value) : m_name(std::move(name)) {
    m_old = plat::Settings::Instance().Find(m_name);
    plat::Settings::Instance().Override(m_name, value);
  }
  ~ScopedSetting() { plat::Settings::Instance().Override(m_name, m_old.value_or(L"")); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::wstring m_name;
  std::optional<std::wstring> m_old;
};

}  // namespace kxtest
