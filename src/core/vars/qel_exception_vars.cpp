// How the error type reaches the variable manager: the built-in error variables are set as
// script strings, without logging. They hold the error's texts as they stand: an error message
// that looks like a special value ("[Env X]", "[1-5] ...") must not be resolved, nor raise a
// second error while the first one is being published.
#include "core/base/qel_exception.h"

#include "core/vars/variable_manager.h"

namespace {

void PublishErrorVariable(CVariableManager* manager, const std::wstring& name,
                          const std::wstring& value) {
  if (manager != nullptr) manager->SetStringVariable(name, value, L"script");
}

void ResetErrorVariables(CVariableManager* manager) {
  if (manager != nullptr) manager->ResetBuiltinVariables();
}

}  // namespace

void CVariableManager::InstallErrorVariableHooks() {
  SetErrorVariableHooks({&PublishErrorVariable, &ResetErrorVariables});
}
