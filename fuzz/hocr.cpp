// The hOCR text search of the find-image OCR fallback: line 1 holds the text alternatives
// separated by "|", the rest is the engine's hOCR text of one page, loaded from memory and
// searched span by span (with %name% expansion of the span texts against a few variables).
#include "fuzz_support.h"

#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "recognition/hocr_search.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> fields = kxfuzz::SplitFields(data, size, 2);
  kxfuzz::Guarded([&] {
    std::vector<std::wstring> alternatives;
    std::wstringstream words(kxfuzz::Text(fields[0]));
    for (std::wstring word; std::getline(words, word, L'|');) alternatives.push_back(word);
    CVariableManager variables;
    variables.SetVariable(L"s", L"text", L"script", L"string", L"", false);
    CXmlParser parser;
    parser.SetVariableManager(&variables);
    SearchHocrText(parser, fields[1], alternatives);
  });
  return 0;
}
