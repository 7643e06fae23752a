// The "expression" child elements of an action: read, expanded and lower-cased, and applied
// to a text so that each pattern's #names# become script variables of the player.
#pragma once

#include <string>
#include <vector>

class CXmlParser;
class CPlayerContext;
namespace xml {
class Node;
}

// Collects the "expression" attributes (expanded, then lower-cased) of the element's
// "expression" children in document order; empty ones are left out.
void CollectExpressionElements(std::vector<std::wstring>& out, CXmlParser* parser,
                               const xml::Node& element);
// Applies the expressions to the text and sets each name as a script-scope string variable of
// the context's variable manager, without logging; with `secret` (a text that came from a
// secret) each variable is marked secret.
void AssignVariablesFromText(const std::vector<std::wstring>& expressions, CPlayerContext* player,
                             const std::wstring& text, bool secret = false);
