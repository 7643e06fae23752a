// Binary .xls workbooks through LibreOffice headless: an .xls file is converted into an .xlsx
// package that the workbook layer reads and patches, and the patched package is converted
// back into .xls. Each conversion is one `soffice --headless --convert-to` run with a private
// profile folder of this process, so a LibreOffice the user runs is neither used nor touched.
// The converter only ever sees files of private folders under neutral names: nothing of a
// workbook's own name reaches its command line.
#pragma once

#include <string>

namespace xls {

/// True when the file starts with the compound-file signature of a binary .xls workbook.
bool IsBinaryWorkbook(const std::string& nativePath);

/// Checks that `bytes` hold a whole compound file with a workbook stream that starts with a
/// workbook record: false, with the reason in `why`, for noise behind the signature, a cut
/// file or a compound file of another kind.
bool CheckBinaryWorkbook(const std::string& bytes, std::wstring* why);

/// A private folder (mode 0700) under the temporary folder, named "kestrix-xls-XXXXXX", kept
/// locked while this object holds it and removed with it. The first folder made under a
/// temporary folder removes the ones that ended runs of this user left there, however short
/// ago they ended (plat::RemoveStaleTemporaryFolders); those of runs still going are locked.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  /// False, with the reason in `why`, when no folder can be made.
  bool Make(std::wstring* why);
  /// The folder's native path; empty before Make.
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  int m_lock = -1;
};

/// Converts the file `nativeIn` (a neutral name inside a private folder) into `format`
/// ("xlsx" or "xls") as a file of the same stem in `outDir` (a private native folder that
/// exists), and gives that file's path. False, with the reason in `why`, when LibreOffice is
/// not installed, does not end within two minutes or makes no file; conversions of one process
/// run one at a time.
bool ConvertWorkbook(const std::string& nativeIn, const char* format, const std::string& outDir,
                     std::string* outPath, std::wstring* why);

/// The file URL of a native path, every byte but the unreserved ones and "/" percent-encoded.
std::string FileUrl(const std::string& nativePath);

/// The .xlsx package an earlier conversion of this process made from exactly `xlsBytes`;
/// false when none is kept. The most recent conversions are kept, up to 32 MiB in all.
bool FindConversion(const std::string& xlsBytes, std::string* xlsxBytes);
/// Keeps the package converted from `xlsBytes` for FindConversion.
void KeepConversion(const std::string& xlsBytes, const std::string& xlsxBytes);

}  // namespace xls
