// The "readxml" action: reads values out of an XML file with XPath expressions into the
// elements of a list variable, in the order of the expressions.
#pragma once

#include "core/script/command_container.h"

#include <map>
#include <string>
#include <vector>

class CReadXmlCommand : public CCommandContainer {
 public:
  /// Reads "filepath", "variable" and the "path" of every "variable" child afresh; a missing
  /// file path, output variable or an element without any path throws type 9.
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Creates the list variable with one empty element per path, then fills it from the file.
  /// A missing file, or a file from which no document could be read, throws type 1; an XPath
  /// expression the document service rejects throws plat::ComError with its HRESULT. An empty
  /// path or one that matches nothing leaves its element empty with a warning. Children are
  /// not played.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"ReadXML"; }

  std::wstring m_FilePath;
  std::wstring m_ShownFilePath;  //!< the path as logs and errors show it: secrets masked
  std::wstring m_OutputVariable;
  std::vector<std::wstring> m_Paths;
  std::vector<std::wstring> m_Results;
  /// By output variable + "[" + the path number's last three digits + "]".
  std::map<std::wstring, std::wstring> m_ValuesByKey;

 private:
  void ReadValues();
  std::wstring KeyOf(size_t pathNumber) const;
};
