// The data-set description actions: their attributes and "dataset" children are read and
// checked, every execution fails as unimplemented, and an encrypted value is never shown.
#include "actions/get_from_dataset_command.h"
#include "actions/set_dataset_command.h"
#include "actions/set_dataset_value_command.h"
#include "actions/set_to_dataset_command.h"

#include "../core/base/log_capture.h"
#include "action_fixture.h"

#include <gtest/gtest.h>

namespace {

using kxtest::ActionRun;

// The action of the element's type word, loaded.
std::unique_ptr<IQelCommand> LoadByTypeWord(ActionRun& run, const std::wstring& element) {
  // The words are searched with their quotes, so 'setdataset' is not found inside
  // 'setdatasetvalue', and the order of the tests below does not matter. Elements given here must
  // write the type in single quotes.
  auto has = [&](const wchar_t* word) { return element.find(word) != std::wstring::npos; };
  if (has(L"'setdataset'")) return run.Load<CSetDatasetCommand>(element);
  if (has(L"'setdatasetvalue'")) return run.Load<CSetDatasetValueCommand>(element);
  if (has(L"'getfromdataset'")) return run.Load<CGetFromDatasetCommand>(element);
  if (has(L"'settodataset'")) return run.Load<CSetToDatasetCommand>(element);
  // An unknown type word gives null; callers assert on it before using the action.
  return nullptr;
}

TEST(DatasetCommands, ExecutionIsUnimplemented) {
  // Each element has the attributes its action requires, so the run passes the parameter checks
  // and the error can only be the unimplemented one. An entry with a key and no value, as in the
  // last row, is enough.
  const struct {
    const wchar_t* element;
    const wchar_t* error;
  } rows[] = {
      {L"<command type='setdataset' variable='d'><dataset key='k' value='v'/></command>",
       L"Error: unimplemented action (setdataset)"},
      {L"<command type='setdatasetvalue' variable='d' key='k' expression='x'/>",
       L"Error: unimplemented action (setdatasetvalue)"},
      {L"<command type='getfromdataset' variable='d' reuse='1'/>",
       L"Error: unimplemented action (getfromdataset)"},
      {L"<command type='settodataset' variable='d'><dataset key='k'/></command>",
       L"Error: unimplemented action (settodataset)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.element));
    // Made before the action and so destroyed after it, since the action is loaded from this run's
    // parser.
    ActionRun run;
    std::unique_ptr<IQelCommand> action = LoadByTypeWord(run, row.element);
    ASSERT_NE(action, nullptr);
    kxtest::ExpectQelError([&] { run.Run(*action); }, CQelException::kResource, row.error);
  }
}

TEST(DatasetCommands, SetDatasetReadsItsEntries) {
  ActionRun run;
  auto action = run.Load<CSetDatasetCommand>(
      L"<command type='setdataset' variable='people'>"
      L"<dataset key='name' value='Ann'/><!-- note --><other key='x'/>"
      L"<DataSet key='name' value='Bob'/><dataset key='age' value='41'/></command>");
  // The parameters are loaded directly, because a full run ends in the unimplemented error.
  action->LoadParameters(&run.parser, action->m_pNode);
  // The first value of a repeated key stays: "name" keeps Ann and Bob does not replace it. The
  // comment node and the "other" element add no entry, which leaves two. The map sorts by key, so
  // document order is not kept.
  const std::map<std::wstring, std::wstring> expected = {{L"age", L"41"}, {L"name", L"Ann"}};
  EXPECT_EQ(action->m_Entries, expected);
  EXPECT_EQ(action->GetLogDescription(), L"Create a Dataset people");
  EXPECT_EQ(action->GetTypeName(), L"SetData");
}

TEST(DatasetCommands, RequiredAttributes) {
  // The texts are matched to the letter, with their outer spaces and capitals, which differ from
  // action to action: " key parameter is empty " in one, "Key parameter is empty" in another. The
  // last row's second child is spelt DataSet and still counts as an entry, so its missing key
  // fails although the first child is complete.
  const struct {
    const wchar_t* element;
    const wchar_t* error;
    const wchar_t* logged;  // or null
  } rows[] = {
      {L"<command type='setdataset'><dataset key='k'/></command>", L"variable parameter is empty",
       nullptr},
      {L"<command type='setdataset' variable='d'><dataset value='v'/></command>",
       L"key parameter is empty", nullptr},
      {L"<command type='setdatasetvalue' key='k'/>", L" variable parameter is empty ", nullptr},
      {L"<command type='setdatasetvalue' variable='d'/>", L" key parameter is empty ", nullptr},
      {L"<command type='getfromdataset'/>", L"Variable parameter is empty",
       L"ERROR: Variable parameter is empty"},
      {L"<command type='settodataset'/>", L"Variable parameter is empty",
       L"ERROR: variable parameter is empty"},
      {L"<command type='settodataset' variable='d'><dataset key='a'/><DataSet/></command>",
       L"Key parameter is empty", L"ERROR: key parameter is empty"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.element));
    // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
    kxtest::LogCapture log;
    ActionRun run;
    std::unique_ptr<IQelCommand> action = LoadByTypeWord(run, row.element);
    ASSERT_NE(action, nullptr);
    kxtest::ExpectQelError([&] { action->LoadParameters(&run.parser, action->m_pNode); },
                           CQelException::kParameterNotDefined, row.error);
    // Null means the log is not looked at, not that it must be empty.
    if (row.logged != nullptr) {
      EXPECT_TRUE(log.Contains(row.logged));
    }
  }
}

TEST(DatasetCommands, EncryptedValueIsShownMasked) {
  ActionRun run;
  // "Secret123" under the default key (python3-cryptography, tests/core/vars/blowfish_oracle.py).
  auto action = run.Load<CSetDatasetValueCommand>(
      L"<command type='setdatasetvalue' variable='d' key='pw' encrypted='1' "
      L"expression='2DCCC88E59DCEFFDE6C3BDE3254A8872'/>");
  action->LoadParameters(&run.parser, action->m_pNode);
  // The member holds the decrypted text for use; masking happens only when a description is built.
  // The variable and key stay readable as d.pw, and only the value becomes stars.
  EXPECT_EQ(action->m_Expression, L"Secret123");
  EXPECT_EQ(action->GetLogDescription(), L"Set a Dataset value d.pw = *****");
  EXPECT_EQ(action->GetBalloonText(), L"Set a Dataset value d.pw = *****");

  auto plain = run.Load<CSetDatasetValueCommand>(
      L"<command type='setdatasetvalue' variable='d' key='k' expression='v'/>");
  // Before loading, the two texts differ: the log description stops after its fixed words, while
  // the balloon joins empty variable, key and value into ". = ".
  EXPECT_EQ(plain->GetLogDescription(), L"Set a Dataset value ");
  EXPECT_EQ(plain->GetBalloonText(), L"Set a Dataset value . = ");
  plain->LoadParameters(&run.parser, plain->m_pNode);
  // Without the encrypted attribute the value is shown as it is, so the stars above come from that
  // attribute and not from the kind of action.
  EXPECT_EQ(plain->GetLogDescription(), L"Set a Dataset value d.k = v");
}

}  // namespace
