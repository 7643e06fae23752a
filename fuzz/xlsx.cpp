// The .xlsx reader: the bytes as a workbook package, every cell of every sheet read, then the
// same file opened as an Excel data set (header rows 1 and 2) and its first line read.
#include "fuzz_support.h"

#include "core/data/excel_dataset.h"
#include "core/data/xlsx_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxfuzz::ScratchFile file(".xlsx");
  file.Write(data, size);
  kxfuzz::Guarded([&] {
    XlsxWorkbook book;
    if (!book.Load(file.WindowsPath())) return;
    for (int32_t s = 0; s < book.SheetCount(); ++s) {
      Worksheet* sheet = book.GetSheet(s);
      // The used range may be wide: the cells read are bounded, the range itself is not.
      const int32_t lastRow = std::min(sheet->LastRow(), 64);
      const int32_t lastCol = std::min(sheet->LastCol(), 64);
      for (int32_t r = 0; r < lastRow; ++r) {
        for (int32_t c = sheet->FirstCol(); c < lastCol; ++c) {
          std::wstring text;
          sheet->ReadStr(r, c, &text);
          sheet->IsDate(r, c);
          int32_t a, b, d, e;
          sheet->GetMerge(r, c, &a, &b, &d, &e);
        }
      }
    }
  });
  kxfuzz::Guarded([&] {
    CExcelDataset dataSet(L"h", file.WindowsPath(), L"", L":", 1, 2);
    if (dataSet.IsLoaded()) dataSet.ReadCurrentLine(false);
  });
  return 0;
}
