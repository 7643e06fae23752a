// What a block needs of the Excel set-up action it makes for its own Excel data set: the
// action reads its parameters from the block's element under prefixed names ("excelfilename",
// "excelhandlename", ...).
#pragma once

#include <string>

class ExcelSetup {
 public:
  virtual ~ExcelSetup() = default;
  /// Put in front of every attribute name the action reads; empty by default.
  virtual void SetAttributePrefix(std::wstring prefix) = 0;
};
