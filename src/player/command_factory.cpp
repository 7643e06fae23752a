// The table of type words. Rows keep the order in which words are compared, each with the
// creator of its class.
#include "player/command_factory.h"

#include "actions/call_dll_command.h"
#include "actions/clipboard_command.h"
#include "actions/comment_command.h"
#include "actions/dialog_box_command.h"
#include "actions/exit_command.h"
#include "actions/filler_command.h"
#include "actions/for_each_line_excel_command.h"
#include "actions/foreach_command.h"
#include "actions/generate_password_command.h"
#include "actions/get_from_dataset_command.h"
#include "actions/if_command.h"
#include "actions/inc_variable_command.h"
#include "actions/label_command.h"
#include "actions/loop_command.h"
#include "actions/mornel_funnel_command.h"
#include "actions/pause_command.h"
#include "actions/random_command.h"
#include "actions/read_from_excel.h"
#include "actions/read_serial_port_command.h"
#include "actions/read_xml_command.h"
#include "actions/rendez_vous_command.h"
#include "actions/resume_command.h"
#include "actions/retrieve_password_command.h"
#include "actions/save_password_command.h"
#include "actions/seek_csv_command.h"
#include "actions/set_dataset_command.h"
#include "actions/set_dataset_value_command.h"
#include "actions/set_to_dataset_command.h"
#include "core/script/set_variable_command.h"
#include "actions/setup_excel.h"
#include "actions/skip_to_command.h"
#include "actions/switch_command.h"
#include "actions/take_screen_shot.h"
#include "actions/throw_error_command.h"
#include "actions/timer_command.h"
#include "actions/traverse_excel.h"
#include "actions/variable_functions_command.h"
#include "actions/wait_command.h"
#include "actions/write_serial_port_command.h"
#include "actions/write_to_event_log.h"
#include "actions/write_to_excel.h"
#include "actions/write_to_log.h"
#include "agent/execute_command.h"
#include "agent/kestrix_command.h"
#include "desktop/execute_external_command.h"
#include "desktop/all_windows_command.h"
#include "desktop/close_application_command.h"
#include "desktop/keyboard_key_combo_command.h"
#include "desktop/keyboard_key_command.h"
#include "desktop/keyboard_type_text_command.h"
#include "desktop/mouse_button_command.h"
#include "desktop/mouse_drag_n_drop.h"
#include "desktop/mouse_wheel_command.h"
#include "desktop/move_mouse_command.h"
#include "desktop/open_application_command.h"
#include "desktop/open_url_command.h"
#include "desktop/window_action_command.h"
#include "core/script/block_command_container.h"
#include "core/script/qel_command.h"
#include "core/script/play_scenario_command.h"
#include "core/script/transaction_command.h"
#include "recognition/find_word.h"
#include "recognition/read_text_command.h"
#include "web/citrix_login_command.h"
#include "web/citrix_session_commands.h"
#include "recognition/click_on_image_command.h"
#include "recognition/find_image/find_bitmap_command.h"
#include "recognition/image_into_variable_command.h"
#include "recognition/find_linked_bitmaps.h"
#include "web/http_client_command.h"
#include "player/word_attributes.h"

#include <algorithm>
#include <map>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

// The creator of a row: a new object of the class with its defaults.
template <class T>
IQelCommand* New() {
  // Each instantiation is a plain function, so its address is a constant the constexpr table can
  // hold. The object comes from new and nothing here keeps it: ownership passes to whoever called
  // the creator.
  return new T();
}

// ORDER TYPE WORDS: the comparison order of the loader. One row a line, as the table reads best:
// kept out of the formatter's reach.
// clang-format off
constexpr CommandFactoryRow kRows[] = {
    {L"allwindows", L"CAllWindowsCommand", true,  &New<CAllWindowsCommand>},  // 1
    {L"windowaction", L"CWindowActionCommand", true,  &New<CWindowActionCommand>},  // 2
    {L"rendezvous", L"CRendezVousCommand", true,  &New<CRendezVousCommand>},  // 3
    {L"mornelfunnel", L"CMornelFunnelCommand", true,  &New<CMornelFunnelCommand>},  // 4
    {L"playscenario", L"CPlayScenarioCommand", true,  &New<CPlayScenarioCommand>},  // 5
    {L"playscenariosection", L"CPlayScenarioSectionCommand", true,  &New<CPlayScenarioSectionCommand>},  // 6
    {L"readtext", L"CReadTextCommand", true,  &New<CReadTextCommand>},  // 7
    {L"readxml", L"CReadXmlCommand", true,  &New<CReadXmlCommand>},  // 8
    {L"findtextinimage", L"CFindWord", true,  &New<CFindWord>},  // 9
    {L"takescreenshot", L"CTakeScreenShot", true,  &New<CTakeScreenShot>},  // 10
    {L"writetolog", L"CWriteToLog", true,  &New<CWriteToLog>},  // 11
    {L"writetoeventlog", L"CWriteToEventLog", true,  &New<CWriteToEventLog>},  // 12
    {L"setupexcel", L"CSetupExcel", true,  &New<CSetupExcel>},  // 13
    {L"traverseexcel", L"CTraverseExcel", true,  &New<CTraverseExcel>},  // 14
    {L"writetoexcel", L"CWriteToExcel", true,  &New<CWriteToExcel>},  // 15
    {L"readfromexcel", L"CReadFromExcel", true,  &New<CReadFromExcel>},  // 16
    {L"clipboard", L"CClipboardCommand", true,  &New<CClipboardCommand>},  // 17
    {L"mousedragndrop", L"CMouseDragNDrop", true,  &New<CMouseDragNDrop>},  // 18
    {L"setdataset", L"CSetDatasetCommand", false, &New<CSetDatasetCommand>},  // 19
    {L"setdatasetvalue", L"CSetDatasetValueCommand", false, &New<CSetDatasetValueCommand>},  // 20
    {L"getfromdataset", L"CGetFromDatasetCommand", false, &New<CGetFromDatasetCommand>},  // 21
    {L"settodataset", L"CSetToDatasetCommand", false, &New<CSetToDatasetCommand>},  // 22
    {L"closeapplication", L"CCloseApplicationCommand", true,  &New<CCloseApplicationCommand>},  // 23
    {L"wait", L"CWaitCommand", false, &New<CWaitCommand>},  // 24
    {L"pause", L"CPauseCommand", true,  &New<CPauseCommand>},  // 25
    {L"dialogbox", L"CDialogBoxCommand", true,  &New<CDialogBoxCommand>},  // 26
    {L"passwordgenerate", L"CGeneratePasswordCommand", true,  &New<CGeneratePasswordCommand>},  // 27
    {L"passwordsave", L"CSavePasswordCommand", true,  &New<CSavePasswordCommand>},  // 28
    {L"passwordretrieve", L"CRetrievePasswordCommand", true,  &New<CRetrievePasswordCommand>},  // 29
    {L"foreachline", L"CForEachLineExcelCommand", true,  &New<CForEachLineExcelCommand>},  // 30
    {L"resume", L"CResumeCommand", false, &New<CResumeCommand>},  // 31
    {L"openapplication", L"COpenApplicationCommand", true,  &New<COpenApplicationCommand>},  // 32
    {L"timer", L"CTimerCommand", false, &New<CTimerCommand>},  // 33
    {L"movemouse", L"CMoveMouseCommand", true,  &New<CMoveMouseCommand>},  // 34
    {L"moveclickmouse", L"CMoveClickMouseCommand", true,  &New<CMoveClickMouseCommand>},  // 35
    {L"mousebutton", L"CMouseButtonCommand", true,  &New<CMouseButtonCommand>},  // 36
    {L"mousewheel", L"CMouseWheelCommand", true,  &New<CMouseWheelCommand>},  // 37
    {L"keyboardtypetext", L"CKeyboardTypeTextCommand", true,  &New<CKeyboardTypeTextCommand>},  // 38
    {L"keyboardkey", L"CKeyboardKeyCommand", true,  &New<CKeyboardKeyCommand>},  // 39
    {L"keyboardcombo", L"CKeyboardKeyComboCommand", true,  &New<CKeyboardKeyComboCommand>},  // 40
    {L"findbitmap", L"CFindBitmapCommand", true,  &New<CFindBitmapCommand>},  // 41
    {L"findlinkedbitmaps", L"CFindLinkedBitmaps", true,  &New<CFindLinkedBitmaps>},  // 42
    {L"transaction", L"CTransactionCommand", false, &New<CTransactionCommand>},  // 43
    {L"calldll", L"CCallDllCommand", true,  &New<CCallDllCommand>},  // 44
    {L"switch", L"CSwitchCommand", false, &New<CSwitchCommand>},  // 45
    {L"writeserialport", L"CWriteSerialPortCommand", true,  &New<CWriteSerialPortCommand>},  // 46
    {L"readserialport", L"CReadSerialPortCommand", true,  &New<CReadSerialPortCommand>},  // 47
    {L"block", L"CBlockCommandContainer", true,  &New<CBlockCommandContainer>},  // 48
    {L"execute", L"CExecuteCommand", true,  &New<CExecuteCommand>},  // 49
    {L"execexternal", L"CExecuteExternalCommand", true,  &New<CExecuteExternalCommand>},  // 50
    {L"if", L"CIfCommand", true,  &New<CIfCommand>},  // 51
    {L"setvariable", L"CSetVariableCommand", true,  &New<CSetVariableCommand>},  // 52
    {L"setimgvar", L"CSetImageVariableCommand", true,  &New<CSetImageVariableCommand>},  // 53
    {L"imageintovariable", L"CImageIntoVariableCommand", true,  &New<CImageIntoVariableCommand>},  // 54
    {L"clickonimage", L"CClickOnImageCommand", true,  &New<CClickOnImageCommand>},  // 55
    {L"incvariable", L"CIncVariableCommand", false, &New<CIncVariableCommand>},  // 56
    {L"loop", L"CLoopCommand", false, &New<CLoopCommand>},  // 57
    {L"foreach", L"CForeachCommand", true,  &New<CForeachCommand>},  // 58
    {L"randomcmd", L"RandomCommand", true,  &New<RandomCommand>},  // 59
    {L"openurl", L"OpenUrlCommand", true,  &New<OpenUrlCommand>},  // 60
    {L"seekcsv", L"CSeekCsvCommand", true,  &New<CSeekCsvCommand>},  // 61
    {L"varfunc", L"CVariableFunctionsCommand", true,  &New<CVariableFunctionsCommand>},  // 62
    {L"skipto", L"CSkipToCommand", false, &New<CSkipToCommand>},  // 63
    {L"label", L"CLabelCommand", false, &New<CLabelCommand>},  // 64
    {L"throwerror", L"CThrowErrorCommand", false, &New<CThrowErrorCommand>},  // 65
    {L"comment", L"CCommentCommand", false, &New<CCommentCommand>},  // 66
    {L"filler", L"CFillerCommand", false, &New<CFillerCommand>},  // 67
    {L"exit", L"CExitCommand", true,  &New<CExitCommand>},  // 68
    {L"httpclient", L"HttpClientCommand", true,  &New<HttpClientCommand>},  // 69
    {L"citrixlogin", L"CitrixLoginCommand", true,  &New<CitrixLoginCommand>},  // 70
    {L"citrixlist", L"CitrixListCommand", true,  &New<CitrixListCommand>},  // 71
    {L"citrixlaunch", L"CitrixLaunchCommand", true,  &New<CitrixLaunchCommand>},  // 72
    {L"citrixlogoff", L"CitrixLogoffCommand", true,  &New<CitrixLogoffCommand>},  // 73
    {L"kestrix", L"CKestrixCommand", true,  &New<CKestrixCommand>},  // 74
};
// clang-format on
static_assert(std::size(kRows) == 74, "the factory knows 74 type words");

std::map<std::wstring, CommandCreator, std::less<>>& TestCreators() {
  static std::map<std::wstring, CommandCreator, std::less<>> creators;
  return creators;
}

}  // namespace

// The local static makes the first call build and install the factory and every later call return
// the same pointer. As the object is never deleted, the pointer stays usable even while other
// statics are being destroyed at exit.
CCommandFactory* CCommandFactory::GetInstance() {
  static CCommandFactory* instance = [] {
    auto* factory = new CCommandFactory();
    // Installed inside the initializer, so it happens exactly once and before any caller holds the
    // pointer. SetCommandMaker must not lead back into GetInstance: entering a static's
    // initializer again while it runs is undefined.
    SetCommandMaker(factory);
    return factory;
  }();
  return instance;
}

namespace {
// A program that links the factory loads its scenarios through it from the start.
[[maybe_unused]] const CCommandFactory* const kInstalled = CCommandFactory::GetInstance();
}  // namespace

// A view of the constexpr array, not a copy. The rows are constants, so the span is valid at any
// time, including from the initializers of other statics.
std::span<const CommandFactoryRow> CCommandFactory::Table() { return kRows; }

namespace {
// The rows by word, and each row's word as the interned text every command of the word shares
// (the same copy SetTypeWord finds), both made once: a scenario asks for a row at every step it loads.
struct RowIndex {
  // The keys view the words' literals in kRows and the values point at its rows; both last as long
  // as the program, so nothing is copied.
  std::unordered_map<std::wstring_view, const CommandFactoryRow*> byWord;
  std::vector<SlimText> words;  // parallel to kRows: the words' one interned copy each
  RowIndex() {
    words.reserve(std::size(kRows));
    // One push per row, in table order, keeps words[i] the word of kRows[i]; Create relies on that
    // when it turns a row's address into an index.
    for (const CommandFactoryRow& row : kRows) {
      // Should a word stand in two rows, emplace keeps the first, in line with the comparison
      // order. The second row's word is still pushed below, so the positions stay parallel.
      byWord.emplace(row.typeWord, &row);
      words.push_back(SlimText::Interned(row.typeWord));
    }
  }
};

// Built on the first lookup and constant from then on, so the row pointers and interned words
// taken from it never move.
const RowIndex& Index() {
  static const RowIndex index;
  return index;
}
}  // namespace

// The match is exact and nothing is folded here: "wait" finds its row, "Wait" finds none. Callers
// lower-case the word first.
const CommandFactoryRow* CCommandFactory::FindRow(std::wstring_view typeWord) {
  const auto& byWord = Index().byWord;
  const auto found = byWord.find(typeWord);
  // The pointer leads into kRows itself, not to a copy, which is what lets Create subtract kRows
  // from it.
  return found == byWord.end() ? nullptr : found->second;
}

// Finds the row, picks the creator, builds the object and then applies what the row says about the
// word. The order matters: the row's settings come after construction so that they override the
// constructor's defaults.
IQelCommand* CCommandFactory::Create(std::wstring_view typeWord) const {
  const CommandFactoryRow* row = FindRow(typeWord);
  if (row == nullptr) return nullptr;
  CommandCreator create = row->create;
  auto stand = TestCreators().find(typeWord);
  if (stand != TestCreators().end()) create = stand->second;
  // SetCreatorForTesting stores no null and each row of the table names a creator, so this covers
  // a row added later without one: its word then counts as unknown.
  if (create == nullptr) return nullptr;
  IQelCommand* command = create();
  // Only a false row writes the field; for a true row the value set by the class's constructor
  // stays. The creator has to return an object, since its fields are written from here on.
  if (!row->commandWait) command->m_CommandWait = false;
  // The row's distance from the start of the table is its index into the parallel words: "wait",
  // the 24th row, gives 23. Commands of one word thus share one interned text instead of each
  // holding its own.
  command->m_TypeWord = Index().words[row - kRows];
  return command;
}

// The vector is the caller's own, but its elements view the table's literals, so they remain valid
// after the vector is gone.
std::vector<std::wstring_view> CCommandFactory::KnownWords() const {
  std::vector<std::wstring_view> words;
  words.reserve(std::size(kRows));
  for (const CommandFactoryRow& row : kRows) words.emplace_back(row.typeWord);
  return words;
}

bool CCommandFactory::SetCreatorForTesting(std::wstring_view typeWord, CommandCreator creator) {
  if (FindRow(typeWord) == nullptr) return false;
  if (creator == nullptr) {
    // Found by view and erased by iterator, which needs no temporary string for the key.
    auto it = TestCreators().find(typeWord);
    if (it != TestCreators().end()) TestCreators().erase(it);
  } else {
    // operator[] takes the map's key type, hence the explicit string. Setting a word a second time
    // replaces its earlier creator.
    TestCreators()[std::wstring(typeWord)] = creator;
  }
  return true;
}

namespace {
// One row of the attribute table as the loader knows it.
KnownAttribute MakeKnownAttribute(const WordAttributeRow& row) {
  KnownAttribute attribute;
  attribute.name = row.name;
  // A trailing "#" in the table marks a numbered attribute: a row "item#" would become the name
  // "item" with numbered set. The test for an empty name comes first because back() on an empty
  // string is undefined.
  attribute.numbered = !attribute.name.empty() && attribute.name.back() == L'#';
  if (attribute.numbered) attribute.name.pop_back();
  // The two flags exclude each other; a row of any other kind leaves both false.
  attribute.integer = row.kind == AttributeKind::kInt;
  attribute.exactCase = row.kind == AttributeKind::kExactText;
  // The allowed values stand in one text separated by white space: "a b" gives two entries, an
  // empty text gives none. The iterator needs wchar_t spelled out because it reads narrow streams
  // by default.
  std::wistringstream values(row.values);
  attribute.values.assign(std::istream_iterator<std::wstring, wchar_t>(values), {});
  // Compared after the "#" has been cut off, so a unit row has to give the bare name. The loop
  // runs to the end, so the last matching row decides the unit.
  for (const AttributeUnitRow& unit : kAttributeUnits) {
    if (std::wstring_view(unit.typeWord) == row.typeWord && attribute.name == unit.name)
      attribute.unit = unit.unit;
  }
  return attribute;
}

// By word, each found in constant time: the load asks for a step's word's lists at each step.
using AttributeListMap = std::unordered_map<std::wstring_view, KnownAttributeList>;

// Every word's list, made once from the table: the word's own attributes and the common ones,
// each once, sorted by name.
const AttributeListMap& AttributeLists() {
  static const auto lists = [] {
    std::vector<KnownAttribute> common;
    std::map<std::wstring_view, std::vector<KnownAttribute>> rows;
    // Gives every type word an entry, even one with no attribute rows of its own; such a word ends
    // up with just the common attributes.
    for (const CommandFactoryRow& row : CCommandFactory::Table()) rows[row.typeWord];
    for (const WordAttributeRow& row : kWordAttributes) {
      // An empty type word marks an attribute common to all words. These are collected first and
      // merged in below, so their place in the table does not matter; a row whose word the factory
      // lacks is skipped.
      if (*row.typeWord == L'\0') {
        common.push_back(MakeKnownAttribute(row));
      } else if (const auto word = rows.find(std::wstring_view(row.typeWord)); word != rows.end()) {
        word->second.push_back(MakeKnownAttribute(row));
      }
    }
    AttributeListMap made;
    for (auto& [word, list] : rows) {
      // A word's own row of a common name (transaction's type) holds more than the common one.
      list.insert(list.end(), common.begin(), common.end());
      // The sort must be stable: the word's own rows stand before the appended common ones, and
      // equal names have to keep that order for the next step.
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.name < b.name; });
      // unique keeps the first of each run of equal names. If a word and the common rows both have
      // "type", the word's own entry survives; with an unstable sort either might.
      list.erase(std::unique(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.name == b.name; }),
                 list.end());
      // Constructs the list in place in the map from the moved vector. The key views a literal of
      // the table, not the local map, so it stays valid once rows is gone.
      made.emplace(std::piecewise_construct, std::forward_as_tuple(word),
                   std::forward_as_tuple(std::move(list)));
    }
    return made;
  }();
  return lists;
}
}  // namespace

// The result points into the static map: it is not the caller's to delete and stays valid. Null
// means an unknown word, whereas a known word without rows of its own still yields the common
// attributes.
const KnownAttributeList* CCommandFactory::KnownAttributes(std::wstring_view typeWord) const {
  const auto& lists = AttributeLists();
  const auto found = lists.find(typeWord);
  return found == lists.end() ? nullptr : &found->second;
}

namespace {
// Splits at white space, so no returned word is empty; the child table's loop relies on this when
// it looks at a name's first character.
std::vector<std::wstring> Words(const wchar_t* text) {
  std::wistringstream words(text);
  return {std::istream_iterator<std::wstring, wchar_t>(words), {}};
}

// Every word's child elements, made once from the table.
const std::unordered_map<std::wstring_view, KnownChildren>& ChildLists() {
  // Building this calls AttributeLists, which builds its own static first if needed. That
  // dependency has to stay one-way, or the two initializers would enter each other.
  static const auto lists = [] {
    std::unordered_map<std::wstring_view, KnownChildren> made;
    for (const CommandFactoryRow& row : CCommandFactory::Table()) made[row.typeWord];
    // The root element is no type word of the factory, so it gets its entry by hand.
    made[L"scenario"];
    for (const WordChildRow& row : kWordChildren) {
      KnownChild child;
      // One row can name several child elements; they share its attributes and its holdsSteps.
      child.names = Words(row.children);
      child.holdsSteps = row.holdsSteps;
      // "*" alone accepts any attribute, and the attribute list then stays empty. Readers have to
      // test anyAttributes before taking an empty list to mean that none is allowed.
      child.anyAttributes = std::wstring_view(row.attributes) == L"*";
      if (!child.anyAttributes) {
        for (std::wstring& name : Words(row.attributes)) {
          if (name.front() != L'=') {
            child.attributes.push_back(std::move(name));
            continue;
          }
          // The attributes of a step of another word: the child is read as one.
          const auto step = AttributeLists().find(std::wstring_view(name).substr(1));
          // "=wait" looks up "wait" and takes over the names of its list, common ones included;
          // kinds, values and units are not carried over. A word without a list adds nothing.
          if (step == AttributeLists().end()) continue;
          for (const KnownAttribute& attribute : step->second)
            child.attributes.push_back(attribute.name);
        }
        // A name can come in twice, written in the row and again through a "=" word, or through
        // two such words that share the common attributes. Sorting brings equal names together,
        // which unique needs to drop them.
        std::sort(child.attributes.begin(), child.attributes.end());
        child.attributes.erase(std::unique(child.attributes.begin(), child.attributes.end()),
                               child.attributes.end());
      }
      // operator[] adds an entry if the child table names a word the factory does not have, so
      // KnownChildElements can answer for such a word where FindRow returns null.
      made[std::wstring_view(row.typeWord)].children.push_back(std::move(child));
    }
    for (const wchar_t* word : kWordsHoldingSteps) made[std::wstring_view(word)].holdsSteps = true;
    return made;
  }();
  return lists;
}
}  // namespace

// As with the attributes, the pointer leads into a static map and is not owned by the caller. A
// known word without child rows gives an entry with no children rather than null.
const KnownChildren* CCommandFactory::KnownChildElements(std::wstring_view typeWord) const {
  const auto& lists = ChildLists();
  const auto found = lists.find(typeWord);
  return found == lists.end() ? nullptr : &found->second;
}

void CCommandFactory::ClearCreatorsForTesting() { TestCreators().clear(); }
