// How the error type reaches the variable manager: the built-in error variables are set with
// scope "script", type "string", no format and without logging.
//
// The variable manager is not part of the build yet; until it is, publishing does nothing.
#include "core/qel_exception.h"

void PublishErrorVariable(CVariableManager* manager, const std::wstring& name,
                          const std::wstring& value) {}

void ResetErrorVariables(CVariableManager* manager) {}
