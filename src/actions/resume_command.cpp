// The resume action. The attempts persist for the life of the loaded scenario, so an action
// that has used its retries does not retry a later failure until another one was active.
#include "actions/resume_command.h"

#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"

#include <atomic>

static uint32_t NextResumeTag() {
  static std::atomic<uint32_t> next{1};
  uint32_t tag = next.fetch_add(1);
  if (tag == 0) tag = next.fetch_add(1);  // 0 is the scenario's "none active"
  return tag;
}

CResumeCommand::CResumeCommand() : m_Tag(NextResumeTag()) {}

void CResumeCommand::LoadFromXml(CXmlParser* parser, const xml::Node& node) {
  CCommandContainer::LoadFromXml(parser, node);
  parser->GetIntAttribute(node, L"retries", m_Retries);
}

void CResumeCommand::Execute(CPlayerContext* player) {
  CScenarioCommandContainer* scenario = player->GetCurrentContainer();
  if (scenario == nullptr || scenario->m_ActiveResumeTag != m_Tag) {
    if (scenario != nullptr) scenario->SetActiveResume(m_Tag);
    m_Attempts = 1;
  } else {
    if (m_Attempts >= m_Retries) return;
    ++m_Attempts;
  }
  player->m_InConditional = false;
  qel::ThrowResume();
}
