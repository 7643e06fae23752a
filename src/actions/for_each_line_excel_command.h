// The Excel for-each action ("foreachline"): plays its children once for every data line of a
// data set set up earlier, the line read into its handle:column variables first.
#pragma once

#include "core/script/command_container.h"

#include <string>

class CForEachLineExcelCommand : public CCommandContainer {
 public:
  /// "handlename" (required, type 9 "Excel Dataset Name parameter is empty") and "onfail"
  /// (lower-cased; anything but empty or "exit" raises type 0 "Unrecognized onfail option: "
  /// followed by a blank and the value).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// As many passes as the data set had data lines when the loop started. An exit named "loop"
  /// ends the loop; an execution error of a pass is dropped and the loop goes on, except in the
  /// last pass or with "onfail" "exit"; every other error passes up.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Excel"; }

  std::wstring m_HandleName;
  std::wstring m_OnFail;
};
