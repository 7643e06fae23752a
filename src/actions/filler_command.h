// The filler action ("filler"): a placeholder step that does nothing.
#pragma once

#include "core/script/qel_command.h"

#include <string>

// A leaf step: it reports no children and hands back null for whatever index is asked, so a walk
// over its children finds nothing. Both forms of the log description carry the same text and must
// stay in step.
class CFillerCommand : public IQelCommand {
 public:
  void LoadExtraFromXml(CXmlParser* parser, const xml::Node& node) override {}
  void Execute(CPlayerContext* player) override {}
  int32_t GetChildCount() override { return 0; }
  IQelCommand* GetChild(int32_t index) override { return nullptr; }
  std::wstring GetLogDescription() override { return L"Filler"; }
  void WriteLogDescription(std::wstring& out) override { WriteFixedDescription(out, L"Filler"); }
  std::wstring GetBalloonText() override { return L"Filler"; }
  std::wstring GetTypeName() override { return L"Filler"; }
};
