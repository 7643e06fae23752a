// The CSV reader: the bytes as a data-set file (header, data lines indexed and parsed on demand,
// every column of a few lines read), and each of their lines through the line parser.
#include "fuzz_support.h"

#include "core/data/csv_dataset.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxfuzz::ScratchFile file(".csv");
  file.Write(data, size);
  kxfuzz::Guarded([&] {
    CCsvDataset dataSet;
    dataSet.Load(file.WindowsPath());
    const std::vector<std::wstring>* header = dataSet.GetHeader();
    const int32_t lines = std::min<int32_t>(dataSet.DataLineCount(), 4);
    for (int32_t i = 0; i < lines && header; ++i) {
      dataSet.NextLine();
      for (const std::wstring& column : *header) {
        std::wstring value;
        kxfuzz::Guarded([&] { dataSet.GetValue(column, value); });
      }
    }
  });
  kxfuzz::Guarded([&] {
    std::wstringstream in(kxfuzz::Text(std::string_view(reinterpret_cast<const char*>(data), size)));
    std::vector<std::wstring> cells;
    for (std::wstring line; std::getline(in, line);) ParseCsvLine(line, cells);
  });
  return 0;
}
