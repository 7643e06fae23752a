// Binary .xls workbooks through LibreOffice headless: an .xls file is converted into an .xlsx
// package that the workbook layer reads and patches, and the patched package is converted
// back into .xls. Each conversion is one `soffice --headless --convert-to` run with a private
// profile folder of this process, so a LibreOffice the user runs is neither used nor touched.
#pragma once

#include <string>

namespace xls {

/// True when the file starts with the compound-file signature of a binary .xls workbook.
bool IsBinaryWorkbook(const std::string& nativePath);

/// Converts the workbook at `nativeIn` into `format` ("xlsx" or "xls") as a file named after
/// it in `outDir` (a native folder that exists), and gives that file's path. False, with the
/// reason in `why`, when LibreOffice is not installed, does not end within two minutes or
/// makes no file; conversions of one process run one at a time.
bool ConvertWorkbook(const std::string& nativeIn, const char* format, const std::string& outDir,
                     std::string* outPath, std::wstring* why);

/// A new private folder under the temporary folder (removed by its owner); empty, with the
/// reason in `why`, when none can be made.
std::string MakeWorkFolder(std::wstring* why);

}  // namespace xls
