// Conditions written as text in scripts: comparisons such as %count% >= 3 joined by " AND " and
// " OR " (equal precedence, grouped from the left) and grouped with parentheses. The skip
// condition of every step, the if action, the loop's end condition and the CSV seek condition
// are evaluated here. Values compare through the variables' own Compare, so numbers, dates and
// times compare as such; literals compare in lower case and "empty" stands for the empty text.
#pragma once

#include <functional>
#include <string>

class CPlayerContext;
class CVariableManager;

/// Replaces the %name% references of a literal in place (the parser's expansion with the
/// {{ }} markers removed) and gives the display twin of the result in `shown` (the parts that
/// came from a secret as "*****"). An empty function leaves literals as written.
using LiteralExpander = std::function<void(std::wstring& text, std::wstring& shown)>;

/// The condition's truth against the player's variables: the body of
/// IQelCommand::EvaluateExpression, which passes its parser's expansion. An empty condition
/// is false. Raises the error type (type 0) when the player or its variable manager is
/// missing ("Cannot find the Variable Manager of the robot."), when a comparison has no
/// operator, and for unbalanced parentheses or operators ("Cannot parse the expression
/// (...)" followed by a blank and the condition).
bool EvaluateBooleanExpression(CPlayerContext* player, const std::wstring& condition,
                               const LiteralExpander& expand);

/// One comparison (==, !=, >=, <=, > or <): 1 when it holds, else 0; an outcome the values
/// cannot give counts as holding, with a warning. The body of
/// CVariableManager::EvaluateComparison. Raises the error type (type 0) "Cannot parse the
/// expression (invalid operator in expression). expression: " + comparison when none of
/// the six operators occurs. The store is never changed by the comparison itself.
int EvaluateComparison(CVariableManager& variables, const std::wstring& comparison,
                       const LiteralExpander& expand);
