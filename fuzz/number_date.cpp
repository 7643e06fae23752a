// Number and date parsing with their formats. Line 1: a number format (decimals, group size
// and four symbols, separated by "|"); line 2: a date-time user pattern; line 3: the type
// ("date", "time", "datetime"); the rest: the value text, read as a number and as a date.
#include "fuzz_support.h"

#include "core/script/xml_parser.h"
#include "core/vars/datetime_variable.h"
#include "core/vars/number_variable.h"

#include <ctime>
#include <sstream>

namespace {

std::vector<std::wstring> Pieces(const std::wstring& text, size_t count) {
  std::vector<std::wstring> out;
  std::wstringstream in(text);
  for (std::wstring piece; out.size() < count && std::getline(in, piece, L'|');)
    out.push_back(piece);
  out.resize(count);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> fields = kxfuzz::SplitFields(data, size, 4);
  const std::wstring value = kxfuzz::Text(fields[3]);
  kxfuzz::Guarded([&] {
    const std::vector<std::wstring> format = Pieces(kxfuzz::Text(fields[0]), 6);
    CNumberVariable number(L"n", L"", L"script");
    number.SetFormat(CXmlParser::ParseIntPrefix(format[0]).value_or(0),
                     CXmlParser::ParseIntPrefix(format[1]).value_or(3), format[2], format[3],
                     format[4], format[5]);
    double parsed = 0;
    number.ParseNumber(value, parsed);
    number.SetValue(value);
    number.GetValue();
    CXmlParser::ParseInt64Prefix(value);
    CXmlParser::ParseFloatPrefix(value);
  });
  kxfuzz::Guarded([&] {
    const std::wstring pattern = kxfuzz::Text(fields[1]);
    CDatetimeVariable date(L"d", L"", L"script", kxfuzz::Text(fields[2]), pattern);
    date.SetValue(value);
    date.GetValue();
    std::tm fields{};
    date.ParseText(value, date.ConvertPattern(pattern), fields);
  });
  return 0;
}
