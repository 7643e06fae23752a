/*
 * Both overloads work on their own copy of the text; the player's one only resolves player,
 * scenario and parser, any of which may be null, and delegates.
 */
#include "core/script/step_secrets.h"

#include "core/script/player_context.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"

std::wstring StepSecretsMasked(const CXmlParser* parser, std::wstring text) {
  if (parser) parser->MaskStepSecrets(text);
  return text;
}

std::wstring StepSecretsMasked(const CPlayerContext* player, std::wstring text) {
  const CScenarioCommandContainer* scenario = player ? player->GetCurrentContainer() : nullptr;
  return StepSecretsMasked(scenario ? scenario->m_pParser : nullptr, std::move(text));
}
