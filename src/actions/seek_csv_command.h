// The seek action ("seekcsv"): moves a CSV data set to the first line, from the line after
// its current one and wrapping round, whose columns satisfy a condition, and leaves the data
// set active for the following steps.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CSeekCsvCommand : public CCommandContainer {
 public:
  /// Reads "csvfilename" (expanded), "expression" as written and "continueonfail" (missing
  /// keeps the previous value).
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Type 1 "Could initialize CSV file reader for:<name>" for an empty name or a data set
  /// without data lines; type 1 "Could not find CSV line that match the condition in :<name>"
  /// when no line matches and no-match is not tolerated (the data set is then on line 1).
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"SeekCsv"; }

  std::wstring m_Expression;
  std::wstring m_WorkingExpression;
  std::wstring m_CsvFileName;
  int32_t m_NoMatchTolerated = 0;
};
