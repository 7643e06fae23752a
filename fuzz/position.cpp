// The data-set position file: the bytes read as the document of the data sets' positions,
// every element's attributes read, and the elements written back and read again.
#include "fuzz_support.h"

#include "core/data/csv_position_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxfuzz::ScratchFile file(".xml");
  static kxfuzz::ScratchFile copy(".xml");
  file.Write(data, size);
  kxfuzz::Guarded([&] {
    auto elements = ReadCsvPositionFile(file.WindowsPath());
    if (!elements) return;
    for (const CsvPositionElement& element : *elements) {
      element.Get(L"path");
      element.GetInt(L"currentline");
    }
    WriteCsvPositionFile(copy.WindowsPath(), *elements);
    auto again = ReadCsvPositionFile(copy.WindowsPath());
    if (!again || again->size() != elements->size()) {
      std::fprintf(stderr, "fault: the written position file does not read back\n");
      std::abort();
    }
  });
  return 0;
}
