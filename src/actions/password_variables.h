// What the password actions share: storing a password (or a user name) in a variable exactly as
// it stands, and the one store they talk to.
#pragma once

#include <string>

class CVariableManager;

/// Sets name to the text as a script string. The text is never read as a special value (a
/// password such as "[1-9]x" would otherwise become a random number); with `secret` the name is
/// marked secret first, so no log line, display or variable listing shows the value.
void SetPasswordVariable(CVariableManager* variables, const std::wstring& name,
                         const std::wstring& text, bool secret);

/// Clears a text that held a password, overwriting its characters first.
void WipePassword(std::wstring& text);
