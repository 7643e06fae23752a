// The scenario loader: XML bytes to a command tree through the command factory, as a scenario
// file is loaded (every type word builds its action, which reads its own attributes).
#include "fuzz_support.h"

#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "player/command_factory.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCommandFactory::GetInstance();
  kxfuzz::Guarded([&] {
    CVariableManager variables;
    CXmlParser parser;
    parser.SetVariableManager(&variables);
    xml::Document& document = parser.GetDocument();
    if (!document.LoadBytes(std::string_view(reinterpret_cast<const char*>(data), size))) return;
    auto* scenario = new CScenarioCommandContainer();
    try {
      parser.AttachScenario(scenario, document.DocumentElement());
    } catch (...) {
      delete scenario;
      throw;
    }
    delete scenario;
  });
  return 0;
}
