// The data-set lookup of the Excel actions that work on a data set set up earlier: by handle
// name (exact case) in the variable manager's table of Excel data sets.
#pragma once

#include <string>

class CExcelDataset;
class CPlayerContext;
class CXmlParser;

namespace xml {
class Node;
}

/// The loaded data set of the handle. Raises type 1 (message as it stands) "Could not find
/// Excel Dataset: <handle>" when there is none and "Excel Dataset is not initialized: <handle>"
/// when it did not load.
CExcelDataset* FindExcelDataset(CPlayerContext* player, const std::wstring& handleName);

/// Reads the required attribute "handlename" (kept as written); type 9 "Excel Dataset Name
/// parameter is empty" when it is missing or empty.
void ReadExcelHandleName(CXmlParser* parser, const xml::Node& node, const std::wstring& prefix,
                         std::wstring& handleName);

/// Raises type 1 with the message as it stands and no failure code.
[[noreturn]] void RaiseExcelError(const std::wstring& message);
