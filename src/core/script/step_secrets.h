// A text as the log and the errors may show it: every secret that expansion put into the
// current step's attributes masked (CXmlParser::MaskStepSecrets).
#pragma once

#include <string>

class CPlayerContext;
class CXmlParser;

/// The text masked through the parser's step secrets; unchanged without a parser.
std::wstring StepSecretsMasked(const CXmlParser* parser, std::wstring text);
/// The text masked through the step secrets of the scenario the player runs; unchanged when it
/// runs none.
std::wstring StepSecretsMasked(const CPlayerContext* player, std::wstring text);
