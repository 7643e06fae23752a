// The actions of this folder built from a real scenario file by the loader and the command
// factory: each type word gives its class, with what it reads when it is loaded.
#include "actions/call_dll_command.h"
#include "actions/get_from_dataset_command.h"
#include "actions/inc_variable_command.h"
#include "actions/mornel_funnel_command.h"
#include "actions/read_xml_command.h"
#include "actions/rendez_vous_command.h"
#include "actions/set_dataset_command.h"
#include "actions/set_dataset_value_command.h"
#include "actions/set_to_dataset_command.h"
#include "core/script/set_variable_command.h"
#include "actions/timer_command.h"
#include "actions/variable_functions_command.h"
#include "core/script/scenario_command_container.h"
#include "core/vars/variable_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <typeinfo>

namespace {

// Loads scenario files through CXmlParser::LoadScenario and checks the command tree that comes
// back. The first test compares the children of one scenario, in file order, with a table of
// class, type name and wait flag, then looks into three of them for values read at load. The
// second walks a folder of scenarios and compares each file's own count of command elements with
// the number of children built. No step is executed in either test, so a failure points at
// loading.
TEST(ActionLoading, EveryTypeWordBuildsItsClass) {
  CVariableManager variables;
  CXmlParser parser;
  parser.SetVariableManager(&variables);
  std::unique_ptr<CScenarioCommandContainer> scenario(parser.LoadScenario(
      plat::FromNativePath(std::string(KX_FIXTURES) + "/actions/varact/all_actions.xml")));
  struct Row {
    const char* className;
    const wchar_t* typeName;
    bool commandWait;
  };
  // The order is that of the steps in the scenario file, because row i is compared with child i.
  // The fixed indexes further down rest on it too: 0 is SetVariable, 4 RendezVous and 8
  // SetDataValue. A step inserted in the file needs its row at the same place and moves those
  // indexes.
  const Row rows[] = {
      {typeid(CSetVariableCommand).name(), L"SetVariable", true},
      {typeid(CIncVariableCommand).name(), L"IncVar", false},
      {typeid(CVariableFunctionsCommand).name(), L"VariableFunction", true},
      {typeid(CTimerCommand).name(), L"Timer", false},
      {typeid(CRendezVousCommand).name(), L"RendezVous", true},
      {typeid(CMornelFunnelCommand).name(), L"Funnel", true},
      {typeid(CCallDllCommand).name(), L"Dll", true},
      {typeid(CSetDatasetCommand).name(), L"SetData", false},
      {typeid(CSetDatasetValueCommand).name(), L"SetDataValue", false},
      {typeid(CGetFromDatasetCommand).name(), L"DataSet", false},
      {typeid(CSetToDatasetCommand).name(), L"SetToDataSet", false},
      {typeid(CReadXmlCommand).name(), L"ReadXML", true},
  };
  // Fatal on purpose: the loop runs to the scenario's child count and indexes rows with it, so a
  // longer scenario would read past the table.
  ASSERT_EQ(scenario->GetChildCount(), static_cast<int32_t>(std::size(rows)));
  for (int32_t i = 0; i < scenario->GetChildCount(); ++i) {
    IQelCommand* command = scenario->GetChild(i);
    SCOPED_TRACE(rows[i].className);
    // Dereferencing the pointer makes typeid report the class of the object built, not
    // IQelCommand.
    EXPECT_STREQ(typeid(*command).name(), rows[i].className);
    EXPECT_EQ(command->GetTypeName(), rows[i].typeName);
    EXPECT_EQ(command->m_CommandWait, rows[i].commandWait);
  }
  // What the actions read at load: the decrypted values, the rendezvous's id and children.
  EXPECT_EQ(static_cast<CSetVariableCommand*>(scenario->GetChild(0))->m_Value, L"Secret123");
  EXPECT_EQ(static_cast<CSetDatasetValueCommand*>(scenario->GetChild(8))->m_Expression,
            L"Secret123");
  auto* rendezvous = static_cast<CRendezVousCommand*>(scenario->GetChild(4));
  EXPECT_EQ(rendezvous->m_ObjectId, L"42");
  EXPECT_EQ(rendezvous->GetChildCount(), 1);
  EXPECT_EQ(rendezvous->GetLogDescription(), L"Rendezvous to Meet");
}

}  // namespace

namespace {

// The expected number comes from a separate reading of the same file, so a step the loader drops
// shows as a difference.
TEST(ActionLoading, PlayedScenarioFilesLoad) {
  // Every scenario that kestrix-play plays in tests/e2e loads with each of its steps built.
  const std::filesystem::path folder = std::string(KX_FIXTURES) + "/actions/varact/e2e";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".xml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    xml::Document document;
    ASSERT_TRUE(document.Load(plat::FromNativePath(entry.path().string())));
    int32_t steps = 0;
    // Only direct children of the root count. Commands nested in a container belong to that
    // container and are not among the scenario's own children.
    for (const xml::Node& child : document.DocumentElement().Children())
      if (child.Type() == xml::NodeType::Element && child.Name() == L"command") ++steps;
    CXmlParser parser;
    std::unique_ptr<CScenarioCommandContainer> scenario(
        parser.LoadScenario(plat::FromNativePath(entry.path().string())));
    ASSERT_NE(scenario, nullptr);
    EXPECT_EQ(scenario->GetChildCount(), steps);
  }
  // Without this lower bound a folder with no .xml file in it would pass, as the loop would check
  // nothing.
  EXPECT_GE(files, 6);
}

}  // namespace
