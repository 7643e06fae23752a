// %name% expansion and the special values: line 1 is a value set as a variable (special value
// texts resolve: ranges, dates, times, random numbers, environment variables), the rest a text
// expanded against the variables, plain and annotated.
#include "fuzz_support.h"

#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> fields = kxfuzz::SplitFields(data, size, 2);
  kxfuzz::Guarded([&] {
    CVariableManager variables;
    variables.SetVariable(L"a", L"1", L"script", L"string", L"", false);
    variables.SetVariable(L"list", L"x;y;z", L"script", L"list", L"", false);
    const std::wstring value = kxfuzz::Text(fields[0]);
    std::wstring resolved, type, format;
    variables.ResolveSpecialValue(value, resolved, type, format);
    variables.SetVariable(L"v", value, L"script", L"string", L"", false);
    CXmlParser parser;
    parser.SetVariableManager(&variables);
    std::wstring text = kxfuzz::Text(fields[1]);
    std::wstring annotated = text;
    std::wstring shown;
    parser.ExpandVariables(text, true, &shown);
    parser.ExpandVariablesAnnotated(annotated, L"[", L"]");
  });
  return 0;
}
