// Storing texts of the password actions in variables.
#include "actions/password_variables.h"

#include "core/vars/variable.h"
#include "core/vars/variable_manager.h"

#include <cstring>

void SetPasswordVariable(CVariableManager* variables, const std::wstring& name,
                         const std::wstring& text, bool secret) {
  // An empty value is never special: the variable is made first, then given the text.
  variables->SetVariable(name, L"", L"script", L"string", L"", false, secret);
  if (CVariable* variable = variables->FindVariable(name)) {
    if (variable->SetValue(text)) return;
    variables->SetStringVariable(name, text, L"script");
    return;
  }
  // A handle:column name has no variable of its own: its data set takes the value.
  variables->SetVariable(name, text, L"script", L"string", L"", false, secret);
}

void WipePassword(std::wstring& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}
