// The answer mapping of the HTTP client: line 1 is the answer format ("json" or "xml"), line 2
// the output paths separated by "|" (JSON bracket paths or XPath), the rest the answer body.
#include "fuzz_support.h"

#include "web/http_client_command.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxfuzz::ScratchFile file(".xml");
  const std::vector<std::string> fields = kxfuzz::SplitFields(data, size, 3);
  kxfuzz::Guarded([&] {
    HttpClientCommand action;
    action.m_Name = L"out";
    action.m_XmlFile = file.WindowsPath();
    action.m_ResponseFormat = kxfuzz::Text(fields[0]);
    std::wstringstream paths(kxfuzz::Text(fields[1]));
    for (std::wstring path; std::getline(paths, path, L'|');)
      action.m_VariablePaths.push_back(path);
    action.m_ResponseBody = kxfuzz::Text(fields[2]);
    action.ProcessResponse();
  });
  return 0;
}
