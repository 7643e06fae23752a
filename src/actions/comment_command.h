// The comment action ("comment"): a note in the scenario; shows its text with the current
// variable values and does nothing when played.
#pragma once

#include "core/script/qel_command.h"

#include <string>
#include <string_view>

class CCommentCommand : public IQelCommand {
 public:
  void LoadFromXml(CXmlParser* parser, const xml::Node& node) override;
  void LoadExtraFromXml(CXmlParser* parser, const xml::Node& node) override {}
  /// Reads "comment" (expanded) and writes its display form, each reference shown as
  /// %name (value)%, as "e_text" on the element.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  void Execute(CPlayerContext* player) override {}
  int32_t GetChildCount() override { return 0; }
  IQelCommand* GetChild(int32_t index) override { return nullptr; }
  std::wstring GetLogDescription() override;
  void WriteLogDescription(std::wstring& out) override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Comment"; }

 private:
  // The comment as the step line shows it: what came from a secret is "*****". A comment that
  // refers to nothing is shown as written: then it is the text of the attribute in the
  // element's document, which the document keeps unchanged while the element holds it, and
  // the step holds no copy of its own (a scenario's notes can be most of its text).
  SlimText m_ShownComment;
  const char* m_WrittenComment = nullptr;  // UTF-8, in m_pNode's document; null: the shown one
};
