// The comment action ("comment"): a note in the scenario; shows its text with the current
// variable values and does nothing when played.
#pragma once

#include "core/script/command.h"

#include <string>
#include <string_view>

class CCommentCommand : public IQelCommand {
 public:
  void LoadExtraFromXml(CXmlParser* parser, const xml::Node& node) override {}
  /// Reads "comment" (expanded) and writes its display form, each reference shown as
  /// %name (value)%, as "e_text" on the element.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  void Execute(CPlayerContext* player) override {}
  int32_t GetChildCount() override { return 0; }
  IQelCommand* GetChild(int32_t index) override { return nullptr; }
  std::wstring GetLogDescription() override { return L"Comment " + m_ShownComment; }
  void WriteLogDescription(std::wstring& out) override {
    using namespace std::string_view_literals;
    out.assign(L"Comment "sv).append(m_ShownComment);
  }
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Comment"; }

  /// The comment as the step line shows it: what came from a secret is "*****".
  SlimText m_ShownComment;
};
