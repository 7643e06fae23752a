// Boolean expressions: comparisons joined by AND and OR, grouped with parentheses, against a
// few variables of each kind.
#include "fuzz_support.h"

#include "core/script/boolean_expression.h"
#include "core/script/player_context.h"
#include "core/vars/variable_manager.h"
#include "../tests/core/script/null_host.h"

namespace {

// Made once: an evaluation only reads the store (the operands it makes up are temporaries that
// never enter it), so every input meets the same variables, and the set-up (a date and a time
// parsed with their formats) is not paid again per input.
struct Stage {
  CVariableManager variables;
  kxtest::NullHost host;
  Stage() {
    variables.SetVariable(L"s", L"text", L"script", L"string", L"", false);
    variables.SetVariable(L"n", L"5.5", L"script", L"number", L"", false);
    variables.SetVariable(L"d", L"31/12/2020", L"script", L"date", L"dd/MM/yyyy", false);
    variables.SetVariable(L"t", L"10:30", L"script", L"time", L"HH:mm", false);
    host.m_pVariableManager = &variables;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Stage stage;
  const std::wstring condition =
      kxfuzz::Text(std::string_view(reinterpret_cast<const char*>(data), size));
  kxfuzz::Guarded([&] { EvaluateBooleanExpression(&stage.host, condition, {}); });
  return 0;
}
