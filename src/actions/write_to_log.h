// The write-to-log action ("writetolog"): a text written into a file of the script's choice,
// appended or replacing the file, under an exclusive lock of the whole file.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CWriteToLog : public CCommandContainer {
 public:
  /// Reads "filename", "directory" (as written), "writetype" (lower-cased), all expanded, the
  /// child element "text" (expanded) and "newline". An empty file name is type 9 "Filename
  /// parameter is empty", then an empty write type "Writetype parameter is empty".
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// Writes the text (after a carriage return and line feed when "newline" is not 0) as
  /// single-byte text (the low 8 bits of each character) into directory + file name (the
  /// Documents folder when the directory is empty): at the end for "append", into a new file
  /// for any other write type. Type 1 when the old file cannot be deleted, the file cannot be
  /// opened, locked or written. Then the children play.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"WriteLog"; }

  std::wstring m_FileName;
  std::wstring m_Directory;
  std::wstring m_WriteType;
  std::wstring m_Text;
  int32_t m_NewLine = 0;
};
