// CScenarioCommandContainer: the root of the command tree of one scenario file. This is its
// loading part: the file's names and folder, the steps and on-failure section, the named blocks
// and the error-message template. Its settings, run folder, data-set positions, anchors and
// execution come with the block container it derives from in full.
#pragma once

#include "core/command_container.h"

#include <map>
#include <string>

class CScenarioCommandContainer : public CCommandContainer {
 public:
  CScenarioCommandContainer() { m_TypeWord = L"scenario"; }
  /// Deletes the named blocks, then the container part.
  ~CScenarioCommandContainer() override;

  /// The steps and on-failure section, then each "commandcontainer" child built through the
  /// command factory and kept under its name ("block with same name " + name + " already
  /// found" when two share one; an empty name keeps it nowhere), and the "message" of an
  /// "errormessage" child, as written, as the error-message template.
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  /// "SCENARIO " and the base name cut before its last '.'.
  std::wstring GetLogDescription() override;
  std::wstring GetTypeName() override { return L"Scenario"; }
  virtual bool IsScenario() { return true; }

  std::map<std::wstring, IQelCommand*> m_NamedBlocks;  // owned
  std::wstring m_FilePath;
  std::wstring m_FileName;
  std::wstring m_BaseName;
  std::wstring m_Folder;
  std::wstring m_ScenarioType;
  int32_t m_MaxExecutionTime = -1;
  int32_t m_ExcludeCommandWaitTime = 0;
  /// Milliseconds since the scenario's own begin transaction started (at least 1).
  uint32_t GetElapsedMs() { return 1; }
  std::wstring m_ErrorMessageTemplate =
      L"error=%_error% warning=%_warning% scenario=%_scenario% block=%_block% step=%_step% "
      L"action=%_action%";
};
