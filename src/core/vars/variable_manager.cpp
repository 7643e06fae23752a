// The variable store: name forms, get/set, the factory, lists, pointers, collections, the
// data-set read-through and the secret marks. Special value texts are in
// variable_manager_values.cpp.
#include "core/vars/variable_manager.h"

#include "core/vars/collection_variable.h"
#include "core/vars/dataset.h"
#include "core/vars/datetime_variable.h"
#include "core/vars/encrypted_value.h"
#include "core/vars/list_variable.h"
#include "core/base/log_manager.h"
#include "core/vars/number_variable.h"
#include "core/vars/pointer_variable.h"
#include "core/base/text_helpers.h"
#include "core/vars/variable.h"
#include "platform/base/ascii.h"

#include <algorithm>
#include <typeinfo>
#include <cassert>
#include <cwchar>

namespace {

// True when CreateVariable makes a plain string variable for the type word.
bool MakesPlainString(std::wstring_view type) {
  using namespace std::string_view_literals;
  if (type == L"string"sv) return true;  // the type word of nearly every set
  // An unknown word counts as plain too, because CreateVariable falls back to CVariable for it.
  // The words listed here must stay the ones CreateVariable tests: a type added there but not here
  // would be stored as a string.
  return type != L"date"sv && type != L"time"sv && type != L"number"sv && type != L"list"sv &&
         type != L"pointer"sv && type != L"collection"sv;
}

// handle:column: the first ":" is neither the first nor the last character.
bool IsDataSetMemberForm(std::wstring_view name) {
  // "rows:price" passes with its colon at 4 of 10 characters; ":price" and "rows:" do not. Later
  // colons are not looked at, so "a::" passes as well.
  const size_t colon = name.find(L':');
  return colon != std::wstring_view::npos && colon != 0 && colon + 1 != name.size();
}

// name[...]: not a data-set member, and the first "[" is neither first nor last. Gives the
// base name, or an empty text for any other form.
std::wstring ElementReferenceBase(const std::wstring& name) {
  // A colon inside the brackets decides first: "items[a:b]" is taken for a data-set member and
  // gives an empty base.
  if (IsDataSetMemberForm(name)) return L"";
  // "items[2]" gives "items", while "[2]" and "items[" give an empty text. The closing bracket is
  // not checked, so "items[2" gives "items" too.
  size_t bracket = name.find(L'[');
  if (bracket == std::wstring::npos || bracket == 0 || bracket + 1 == name.size()) return L"";
  return name.substr(0, bracket);
}

// Equal texts, compared in line: the step loop compares a few short texts at every step.
[[gnu::always_inline]] inline bool SameText(std::wstring_view a, std::wstring_view b) {
  // Two empty texts are equal without a look at their data, since an empty view may hold a null
  // pointer.
  return a.size() == b.size() && (a.empty() || std::wmemcmp(a.data(), b.data(), a.size()) == 0);
}

// Whether the text is the word; a variable's scope and type are interned words, so that the
// common case is one comparison of addresses.
[[gnu::always_inline]] inline bool IsWord(const std::wstring& text, const SlimText& word) {
  return &text == &word.str() || text == word.view();
}

// A plain string variable: the class itself, of the shared "string" type word.
bool IsPlainString(const CVariable& variable) {
  // typeid asks for the exact class where a dynamic_cast would let the subclasses through. The
  // type word is tested as well, because SetType can change the word of an object whose class
  // stays the same.
  return typeid(variable) == typeid(CVariable) &&
         IsWord(variable.GetType(), CVariable::StringTypeWord());
}

// Gives the variable the scope, which is nearly always the shared word it holds already.
void KeepScope(CVariable& variable, const std::wstring& scope) {
  // A scope in another spelling, such as "GLOBAL" against a stored "global", counts as different
  // here and goes through SetScope, which normalises it.
  if (&scope != &variable.GetScope() && scope != variable.GetScope()) variable.SetScope(scope);
}

// The string variable the factory makes for a type word of no other class, made without the
// factory's copies of scope, type and format.
CVariable* NewStringVariable(const std::wstring& name, const std::wstring& value,
                             const std::wstring& scope) {
  // The scope is left empty at construction and set afterwards, because SetScope takes a view and
  // so spares a copy of the scope text.
  auto* variable = new CVariable(name, value, std::wstring());
  variable->SetScope(scope);
  return variable;
}

// The types whose parts are reached as name[...]. GetVariableValue has a branch for each of the
// three, so a new container type has to be added in both places.
bool IsContainerType(const std::wstring& type) {
  return type == L"list" || type == L"pointer" || type == L"collection";
}

// Digits and underscores fail the test as well: "row1" and "_step" are not lower-case names here.
bool IsLowerCaseName(const std::wstring& name) {
  return std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'a' && c <= L'z'; });
}

}  // namespace

CVariableManager::CVariableManager() : m_pLogManager(CLogManager::GetInstance()) {
  InstallErrorVariableHooks();
}

// The variables in the table belong to the manager. Data sets are held by plain pointer and are
// not deleted here, so whoever registers or pushes one keeps ownership.
CVariableManager::~CVariableManager() {
  m_Variables.ForEach([](CVariable* variable) { delete variable; });
}

// Without a log manager the line is dropped.
void CVariableManager::Log(const std::wstring& text, int level) const {
  if (m_pLogManager) m_pLogManager->WriteString(text, level);
}

// A secret collection masks the values of its members whatever they are called. Otherwise the
// member's own name is looked up among the secret marks and shown values.
void CVariableManager::LogMember(const std::wstring& collection, const std::wstring& member,
                                 const std::wstring& value) const {
  const std::wstring shown = IsSecret(collection) ? kSecretMask : ShownValue(member, value);
  Log(L"New variable value: %" + member + L"% = " + shown, kLogUltra);
}

// Looks up the literal name and gives null when there is none; elements and data-set cells are
// resolved by the callers.
CVariable* CVariableManager::FindVariable(const std::wstring& name) const {
  return m_Variables.Find(name);
}

// The entries point into m_listing, so a result is good until the next call, which clears that
// vector. Replacing or removing a variable in between is followed up by Discard.
std::vector<const std::pair<const std::wstring, CVariable*>*> CVariableManager::GetVariables() const {
  std::vector<CVariable*> sorted;
  sorted.reserve(m_Variables.Size());
  m_Variables.ForEach([&sorted](CVariable* variable) { sorted.push_back(variable); });
  // The order by name is more than presentation: Discard finds entries in m_listing by binary
  // search.
  std::sort(sorted.begin(), sorted.end(),
            [](const CVariable* a, const CVariable* b) { return a->GetName() < b->GetName(); });
  m_listing.clear();
  // Room for all entries is taken beforehand because the loop keeps addresses of elements; a
  // reallocation during emplace_back would leave the earlier ones dangling.
  m_listing.reserve(sorted.size());
  std::vector<const std::pair<const std::wstring, CVariable*>*> entries;
  entries.reserve(sorted.size());
  for (CVariable* variable : sorted) {
    entries.push_back(&m_listing.emplace_back(variable->GetName(), variable));
  }
  return entries;
}

// Puts the variable at a place that Locate gave and takes ownership of it. The place must come
// from the table as it stands now.
void CVariableManager::Store(const VariableTable::Place& place, CVariable* variable) {
  // The old pointer is read before Put overwrites it.
  CVariable* replaced = place.found ? m_Variables.At(place) : nullptr;
  m_Variables.Put(place, variable);
  // Storing the same object again must not delete it, hence the second test.
  if (replaced != nullptr && replaced != variable) Discard(replaced, variable);
}

// Deletes a variable after clearing the manager's other pointers to it: the step variable, the
// script text targets and the last listing. A new member that keeps a CVariable pointer needs its
// own step here, or it would dangle.
void CVariableManager::Discard(CVariable* variable, CVariable* replacement) {
  if (variable == m_stepVariable) m_stepVariable = nullptr;
  for (CVariable*& target : m_scriptTextTargets) {
    if (target == variable) target = nullptr;
  }
  // An entry of the last listing is turned to the replacement, or to null after a removal, so that
  // a caller still walking that listing does not meet a deleted variable.
  if (!m_listing.empty()) {
    const auto entry = std::lower_bound(
        m_listing.begin(), m_listing.end(), variable->GetName(),
        [](const auto& listed, const std::wstring& name) { return listed.first < name; });
    // The search gives the first name not less than the wanted one. For a variable stored after
    // the listing was made that is some other entry or the end, so the pointer itself is compared.
    if (entry != m_listing.end() && entry->second == variable) entry->second = replacement;
  }
  // The delete comes last because the search above still reads the variable's name.
  delete variable;
}

// Drops the shown value that belonged to the old text. A secret mark on the name stays, so the new
// variable is masked as the old one was.
void CVariableManager::Replace(const std::wstring& name, CVariable* variable) {
  Store(m_Variables.Locate(name), variable);
  ForgetShownValue(name);
}

ExcelDatasetView* CVariableManager::LoadedExcelDataset(const std::wstring& name) const {
  if (!IsDataSetMemberForm(name)) return nullptr;
  // For "rows:price" the handle is "rows". An unknown handle, a null entry and a data set not
  // loaded give the same null result.
  auto it = m_ExcelDatasets.find(name.substr(0, name.find(L':')));
  if (it == m_ExcelDatasets.end() || it->second == nullptr || !it->second->IsLoaded()) {
    return nullptr;
  }
  return it->second;
}

// Looks for a loaded data set first, then for a variable of the literal name, then for an element
// of a container. `out` is cleared at the start, so `name` must not refer to the same string; an
// unresolved name leaves it empty.
std::wstring CVariableManager::GetVariableValue(std::wstring& out, const std::wstring& name) {
  out.clear();
  if (name.empty()) return out;
  // Once the handle belongs to a loaded data set, the search ends here even if no cell comes back;
  // a table variable of the same name is not consulted.
  if (ExcelDatasetView* dataSet = LoadedExcelDataset(name)) {
    if (CVariable* cell = dataSet->GetVariable(plat::ToLowerAscii(name))) out = cell->GetValue();
    return out;
  }
  if (CVariable* variable = FindVariable(name)) {
    out = variable->GetValue();
    return out;
  }
  // For a name without an element form the base is empty, and as the setters refuse empty names
  // the lookup finds nothing.
  CVariable* base = FindVariable(ElementReferenceBase(name));
  if (base == nullptr) return out;
  const std::wstring& type = base->GetType();
  if (type == L"list") {
    // The container gets the whole reference, such as "items[2]", and picks the element itself.
    // The cast is tested because the type word can be changed without the class.
    if (auto* list = dynamic_cast<CListVariable*>(base)) out = list->GetElementValue(name);
  } else if (type == L"pointer") {
    if (auto* pointer = dynamic_cast<CPointerVariable*>(base)) out = pointer->GetElementValue(name);
  } else if (type == L"collection") {
    if (auto* collection = dynamic_cast<CCollectionVariable*>(base)) {
      out = collection->GetMemberValue(name);
    }
  }
  return out;
}

// Returns true on every path; what differs is whether an empty variable is created and a warning
// logged.
bool CVariableManager::EnsureVariable(const std::wstring& name) {
  if (name.empty()) return true;
  ExcelDatasetView* dataSet = LoadedExcelDataset(name);
  if (dataSet != nullptr && dataSet->HasColumn(name)) return true;
  if (m_Variables.Find(name) != nullptr) return true;
  CVariable* base = FindVariable(ElementReferenceBase(name));
  // The container alone is enough: with a list "items", "items[99]" passes whatever the list's
  // length, and no variable is made.
  if (base != nullptr && IsContainerType(base->GetType())) return true;

  SetVariable(name, L"", L"script", L"string", L"", false);
  std::wstring warning = L"[WARNING]: Variable was not initialized " + name + L" is set to EMPTY.";
  if (!IsLowerCaseName(name)) warning += L" Consider using varname all lowercase.";
  Log(warning, kLogAlways);
  return true;
}

// The general setter: it resolves special values, writes data-set cells, then updates or replaces
// the table variable. SetSharedVariable and SetScriptText are shortcuts that must leave the same
// result, and they come back here for whatever they do not cover.
void CVariableManager::SetVariable(const std::wstring& name, const std::wstring& value,
                                   const std::wstring& scope, const std::wstring& type,
                                   const std::wstring& format, bool updateInPlace, bool secret) {
  if (name.empty()) return;
  // The mark is set before anything is logged, so the lines below already show the mask.
  if (secret) MarkSecret(name);
  ForgetShownValue(name);
  std::wstring resolved;
  std::wstring specialType;
  std::wstring specialFormat;
  // Every special value holds a '['; a plain value is copied once, into the variable.
  const bool special = value.find(L'[') != std::wstring::npos &&
                       (specialType = L"string",
                        ResolveSpecialValue(value, resolved, specialType, specialFormat));
  const std::wstring& stored = special ? resolved : value;

  // A handle:column name ends here in either case: with no loaded data set or no cell nothing is
  // stored, and no table variable of that name is made.
  if (IsDataSetMemberForm(name)) {
    if (ExcelDatasetView* dataSet = LoadedExcelDataset(name)) {
      if (CVariable* cell = dataSet->VariableToSet(plat::ToLowerAscii(name))) cell->SetValue(stored);
    }
    return;
  }

  // The place is found once and used again by Store at the end, so code in between must not add or
  // remove table entries.
  const VariableTable::Place place = m_Variables.Locate(name);
  if (CVariable* existing = place.found ? m_Variables.At(place) : nullptr) {
    if (updateInPlace) {
      if (CLogManager::WillWrite(kLogUltra)) Log(L"Trying to set %" + name + L"% = " + ShownValue(name, value), kLogUltra);
      // A successful update keeps the object with its class, scope and type; the scope, type and
      // format arguments are not applied. If SetValue refuses, control goes on and a new variable
      // takes the old one's place.
      if (existing->SetValue(value)) {
        if (CLogManager::WillWrite(kLogUltra)) Log(L"**Updated value %" + name + L"% = " + ShownValue(name, existing->GetValue()), kLogUltra);
        return;
      }
      Log(L"[WARNING]: %" + name + L"% was not updated correctly. Creating a new String Variable",
          kLogAlways);
    }
    // A plain string variable set again as a plain string takes the new value in place: the
    // same variable as a new one would be, without making one at every step that sets it.
    if (!special && IsPlainString(*existing) && MakesPlainString(type)) {
      KeepScope(*existing, scope);
      // The qualified call skips the virtual dispatch, which is right because IsPlainString has
      // established the exact class.
      existing->CVariable::SetValue(stored);
      return;
    }
  }

  // The name is not empty: the factory makes a variable for it.
  CVariable* created = special ? CreateVariable(name, resolved, scope, specialType, specialFormat)
                       : MakesPlainString(type) ? NewStringVariable(name, stored, scope)
                                                : CreateVariable(name, stored, scope, type, format);
  if (special && CLogManager::WillWrite(kLogUltra)) Log(L"LEGACY SET %" + name + L"% = " + ShownValue(name, created->GetValue()), kLogUltra);
  Store(place, created);
}

void CVariableManager::SetSharedVariable(const SlimText& name, const SlimText& value,
                                         const std::wstring& scope, const std::wstring& type,
                                         const std::wstring& format) {
  // The short way stores the caller's SlimText itself, so name and value are shared instead of
  // copied.
  const std::wstring& text = value.str();
  // Only a plain value of a plain name goes the short way below, as SetVariable would take it.
  if (name.empty() || text.find(L'[') != std::wstring::npos || IsDataSetMemberForm(name.view()) ||
      !MakesPlainString(type)) {
    SetVariable(name.str(), text, scope, type, format, false);
    return;
  }
  // The short way does not pass through SetVariable, so it has to drop the old shown value itself.
  ForgetShownValue(name.str());
  const VariableTable::Place place = m_Variables.Locate(name.view());
  CVariable* existing = place.found ? m_Variables.At(place) : nullptr;
  if (existing == nullptr) {
    Store(place, new CVariable(name, value, std::wstring_view(scope)));
    return;
  }
  // A typed variable, or one with another type word, has to be replaced by a string variable.
  // ShareValue would change its value text and leave class and type behind.
  if (!IsPlainString(*existing)) {
    SetVariable(name.str(), text, scope, type, format, false);
    return;
  }
  KeepScope(*existing, scope);
  existing->ShareValue(value);
}

// The callers write nothing but the value text. Class, type and scope must therefore already be
// what SetVariable would give for a script string.
bool CVariableManager::TakesScriptText(const CVariable& variable) {
  return IsPlainString(variable) && IsWord(variable.GetScope(), CVariable::ScriptScopeWord());
}

CVariable* CVariableManager::ScriptTextTarget(const std::wstring& name) {
  // Only names of no data set's member form are kept.
  for (CVariable* target : m_scriptTextTargets) {
    // The kept pointers can be read without a table lookup because Discard clears them before a
    // variable is deleted, and a stored variable keeps its name.
    if (target != nullptr && SameText(target->GetName(), name)) return target;
  }
  if (IsDataSetMemberForm(name)) return nullptr;
  // A name not found is not remembered, so a variable created later is picked up by the next call.
  CVariable* found = FindVariable(name);
  if (found != nullptr) {
    m_scriptTextTargets[m_nextScriptTextTarget] = found;
    // The slots are filled in turn, so a new target overwrites the one that was put in longest
    // ago, however often that one is used.
    m_nextScriptTextTarget = (m_nextScriptTextTarget + 1) % m_scriptTextTargets.size();
  }
  return found;
}

void CVariableManager::SetScriptText(const std::wstring& name, const std::wstring& value) {
  // Special values all hold a '['; without one the value is stored as it stands, so a plain
  // string variable of the script scope already there can take it in place.
  CVariable* existing = value.find(L'[') == std::wstring::npos ? ScriptTextTarget(name) : nullptr;
  // A name with a shown value takes the long way, because SetVariable drops that record together
  // with the old value.
  if (existing != nullptr && TakesScriptText(*existing) && !HasShownValue(name)) {
    // Most steps publish what the last one did (the scenario's name and type).
    if (!SameText(existing->GetValueText(), value)) existing->CVariable::SetValue(value);
    return;
  }
  // This path also creates the variable at the first set, and replaces one of another class or
  // type.
  SetVariable(name, value, L"script", L"string", L"", false);
}

void CVariableManager::SetStepNumber(int32_t step) {
  static const std::wstring kName = L"_step";
  wchar_t digits[12];
  // The view points into `digits`, so it is good for this call only. The longest number,
  // -2147483648, has 11 characters and fits the 12.
  const std::wstring_view text = WriteDecimal(step, digits);
  // The object kept from the last step takes the digits as SetScriptText would, while it is
  // still the plain script string it was: its text's memory serves every step.
  if (m_stepVariable != nullptr && TakesScriptText(*m_stepVariable) && !HasShownValue(kName)) {
    // The tests above are repeated at each step because other code may have changed the variable's
    // type or scope in the meantime, or given it a shown value.
    m_stepVariable->SetValueText(text);
    return;
  }
  // Digits into a buffer of the manager's own, so that the update allocates nothing.
  m_stepText.assign(text);
  SetScriptText(kName, m_stepText);
  // Fetched after the set, which may have created or replaced the variable. Discard sets the
  // pointer back to null when this object goes.
  m_stepVariable = FindVariable(kName);
}

// Stores a new variable in the table in every case. Unlike SetVariable it takes a value with "["
// literally and does not treat a handle:column name as a data-set cell.
void CVariableManager::SetStringVariable(const std::wstring& name, const std::wstring& value,
                                         std::wstring scope) {
  if (name.empty()) return;
  Replace(name, new CVariable(name, value, std::move(scope)));
}

bool CVariableManager::GetDataSetValue(const std::wstring& name, std::wstring& value) {
  // The search runs backwards, so the data set pushed last wins over the outer ones.
  for (auto it = m_DataSets.rbegin(); it != m_DataSets.rend(); ++it) {
    const std::vector<std::wstring>* header = (*it)->GetHeader();
    if (header == nullptr || std::find(header->begin(), header->end(), name) == header->end()) {
      continue;
    }
    // A column in the header is not yet a value: if the read fails, the next outer data set is
    // tried.
    if ((*it)->GetValue(name, value)) return true;
  }
  return false;
}

bool CVariableManager::ApplyVariableFunction(const std::wstring& name,
                                             const std::wstring& function,
                                             const std::wstring& text, const std::wstring& text2,
                                             std::optional<int32_t> number) {
  // A table variable of that name goes before a data-set column.
  CVariable* target = FindVariable(name);
  if (target == nullptr) {
    ExcelDatasetView* dataSet = LoadedExcelDataset(name);
    if (dataSet != nullptr && dataSet->HasColumn(name)) target = dataSet->GetVariable(name);
  }
  if (target == nullptr) return false;

  // The target's value is taken as the name of another variable: if it holds "city" and %city%
  // holds "Rome", the target becomes "Rome". A name that resolves to nothing gives an empty text.
  if (function == L"valuein") {
    std::wstring other;
    GetVariableValue(other, target->GetValue());
    bool updated = target->SetValue(other);
    if (!updated) Log(L"[WARNING]: %" + name + L"% was not updated correctly.", kLogAlways);
    return updated;
  }

  // What a function makes of a secret (upper case, a part, the pieces of a split) is a secret
  // too: the mask of a value built from one cannot follow the function's change. The mark
  // comes first, so that the pieces are logged masked.
  const std::wstring before = target->GetValue();
  // Must be worked out before the function runs: afterwards the value no longer matches its shown
  // record. A shown text that differs from the value means that a part of it is secret.
  const bool fromSecret = IsSecret(name) || ShownValue(name, before) != before;
  std::vector<CVariable*> parts;
  bool applied = target->ApplyFunction(function, text, text2, number, &parts);
  if (applied && fromSecret) MarkSecret(name);
  if (!parts.empty()) {
    // A split turns the variable into a list of the same name, which takes over the parts. Value
    // and scope are passed by value because storing the list deletes a target held in the table.
    CreateListVariableFromVariables(name, target->GetValue(), parts, target->GetScope(), true);
  }
  return applied;
}

void CVariableManager::SetNumberFormat(const std::wstring& name, int32_t decimals,
                                       int32_t groupSize, std::wstring decimalSeparator,
                                       std::wstring thousandsSeparator,
                                       std::wstring currencySymbol,
                                       std::wstring negativeSymbol) {
  CVariable* target = FindVariable(name);
  // A table variable that is not a number does not end the search; a data-set column of that name
  // is tried next.
  if (target == nullptr || target->GetType() != L"number") {
    ExcelDatasetView* dataSet = LoadedExcelDataset(name);
    target = dataSet != nullptr && dataSet->HasColumn(name) ? dataSet->GetVariable(name) : nullptr;
  }
  // The data-set cell has not been checked yet, so the type is tested again for both sources.
  if (target == nullptr || target->GetType() != L"number") return;
  if (auto* number = dynamic_cast<CNumberVariable*>(target)) {
    number->SetFormat(decimals, groupSize, std::move(decimalSeparator),
                      std::move(thousandsSeparator), std::move(currencySymbol),
                      std::move(negativeSymbol));
  }
}

void CVariableManager::CreateListVariable(const std::wstring& name, std::wstring value,
                                          const std::vector<std::wstring>& elements,
                                          std::wstring scope) {
  if (name.empty()) return;
  auto* list = dynamic_cast<CListVariable*>(
      CreateVariable(name, value, std::move(scope), L"list", L""));
  assert(list != nullptr && "the factory makes a list for the type word list");
  // From here on the manager owns the list, and the elements are added through the plain pointer.
  // Replacing first also drops the old shown value, so the log lines below depend on the secret
  // mark alone.
  Replace(name, list);
  int32_t i = 1;
  for (const std::wstring& text : elements) {
    list->AddElement(text);
    if (CLogManager::WillWrite(kLogUltra))
      Log(L"%" + name + L"[" + std::to_wstring(i) + L"]% = " + ShownValue(name, text), kLogUltra);
    ++i;
  }
}

// Takes ownership of the elements in every case: with an empty name there is no list to hold them,
// so they are deleted.
void CVariableManager::CreateListVariableFromVariables(const std::wstring& name,
                                                       std::wstring value,
                                                       const std::vector<CVariable*>& elements,
                                                       std::wstring scope, bool logIt) {
  if (name.empty()) {
    for (CVariable* element : elements) delete element;
    return;
  }
  auto* list = dynamic_cast<CListVariable*>(
      CreateVariable(name, value, std::move(scope), L"list", L""));
  assert(list != nullptr && "the factory makes a list for the type word list");
  Replace(name, list);
  int32_t i = 1;
  for (CVariable* element : elements) {
    if (logIt && CLogManager::WillWrite(kLogUltra)) {
      // A null element is logged as an empty text and still handed to the list, so the numbering
      // does not shift.
      const std::wstring shown = element ? ShownValue(name, element->GetValue()) : L"";
      Log(L"%" + name + L"[" + std::to_wstring(i) + L"]% = " + shown, kLogUltra);
    }
    list->AddElementVariable(element);
    ++i;
  }
}

void CVariableManager::CreatePointerVariable(const std::wstring& name,
                                             const std::wstring& listName, int32_t index,
                                             std::wstring scope) {
  // The index counts from 1, as in the reference text "items[1]".
  if (name.empty() || listName.empty() || index < 1) return;
  CVariable* listVariable = FindVariable(listName);
  if (listVariable == nullptr || listVariable->GetType() != L"list") return;
  auto* list = dynamic_cast<CListVariable*>(listVariable);
  if (list == nullptr) return;

  // The target is taken before the old variable goes: the pointer may replace the list itself.
  std::wstring reference = listName + L"[" + std::to_wstring(index) + L"]";
  auto* pointer = dynamic_cast<CPointerVariable*>(
      CreateVariable(name, reference, std::move(scope), L"pointer", L""));
  assert(pointer != nullptr && "the factory makes a pointer for the type word pointer");
  // An index past the end is no reason to give up: for item 4 of a list of 3, SetTarget is skipped
  // and the pointer is stored with the value text "items[4]" but without a target. Just the log
  // line is left out.
  bool targeted = index <= list->GetElementCount() && pointer->SetTarget(*list, index);
  Replace(name, pointer);
  if (targeted && CLogManager::WillWrite(kLogUltra)) Log(L"%" + name + L"% = %" + reference + L"%", kLogUltra);
}

void CVariableManager::CreateCollectionVariable(const std::wstring& name, std::wstring value,
                                                const std::map<std::wstring, std::wstring>& members,
                                                std::wstring scope) {
  if (name.empty()) return;
  // The scope is copied here, not moved, because the members below still need it.
  auto* collection = dynamic_cast<CCollectionVariable*>(
      CreateVariable(name, value, scope, L"collection", L""));
  assert(collection != nullptr && "the factory makes a collection for the type word collection");
  Replace(name, collection);
  if (CLogManager::WillWrite(kLogUltra)) Log(L"New variable value: %" + name + L"% = " + ShownValue(name, value), kLogUltra);
  for (const auto& [memberName, memberValue] : members) {
    // Members are plain string variables under their own names; the collection receives them, and
    // they do not enter the manager's table.
    collection->AddMember(memberName, new CVariable(memberName, memberValue, scope));
    if (CLogManager::WillWrite(kLogUltra)) LogMember(name, memberName, memberValue);
  }
}

void CVariableManager::CreateCollectionListVariable(
    const std::wstring& name, std::wstring value,
    const std::vector<std::map<std::wstring, std::wstring>>& maps, std::wstring scope) {
  std::vector<CVariable*> collections;
  int32_t i = 1;
  for (const auto& members : maps) {
    // The value text tells whether a map had content: an empty one becomes a collection "FAILURE"
    // without members, a filled one "SUCCESS". Both take a place in the list, so positions match
    // those in `maps`.
    auto* collection = new CCollectionVariable(name + L"[]", members.empty() ? L"FAILURE" : L"SUCCESS",
                                               scope);
    if (members.empty() && CLogManager::WillWrite(kLogUltra)) {
      Log(L"New variable value: %" + name + L"[" + std::to_wstring(i) + L"]% = FAILURE", kLogUltra);
    }
    for (const auto& [memberName, memberValue] : members) {
      collection->AddMember(memberName, new CVariable(memberName, memberValue, scope));
      if (CLogManager::WillWrite(kLogUltra)) LogMember(name, memberName, memberValue);
    }
    collections.push_back(collection);
    ++i;
  }
  // Logging is off because the members were logged above. With an empty name this call deletes the
  // collections just made.
  CreateListVariableFromVariables(name, std::move(value), collections, std::move(scope), false);
}

// `name` is read again after the variable is deleted, so it must not be a reference to the
// variable's own name.
void CVariableManager::RemoveVariable(const std::wstring& name) {
  const VariableTable::Place place = m_Variables.Locate(name);
  if (place.found) {
    CVariable* removed = m_Variables.At(place);
    m_Variables.Remove(place);
    Discard(removed, nullptr);
  }
  // Mark and shown value go even when no variable was found. A later variable of this name starts
  // unmasked, unlike one stored through Replace.
  m_secretNames.erase(name);
  m_shownValues.erase(name);
}

// "_warning" starts empty and the others as "N/A". SetVariable creates the missing ones and sets
// existing plain strings in place.
void CVariableManager::ResetBuiltinVariables() {
  static const wchar_t* const kNames[] = {L"_timeout", L"_error",    L"_warning", L"_block",
                                          L"_step",    L"_scenario", L"_action",  L"_FailureCode"};
  for (const wchar_t* name : kNames) {
    SetVariable(name, std::wstring(name) == L"_warning" ? L"" : L"N/A", L"script", L"string", L"",
                false);
  }
}

void CVariableManager::PushDataSet(CsvDatasetView* dataSet) { m_DataSets.push_back(dataSet); }

// Push and pop must pair up. Where asserts are compiled out, a pop on the empty stack does
// nothing.
void CVariableManager::PopDataSet() {
  assert(!m_DataSets.empty() && "every PopDataSet has its PushDataSet");
  if (!m_DataSets.empty()) m_DataSets.pop_back();
}

// A handle registered again points to the new data set and the old one is not deleted. A null
// entry is treated by LoadedExcelDataset like a missing one.
void CVariableManager::RegisterExcelDataset(const std::wstring& handle, ExcelDatasetView* dataSet) {
  m_ExcelDatasets[handle] = dataSet;
}

// Returns a new object that the caller owns, or null for an empty name. The type words are
// compared as they stand, so "Number" makes a string variable; the format reaches date and time
// variables only.
CVariable* CVariableManager::CreateVariable(const std::wstring& name, const std::wstring& value,
                                            std::wstring scope, std::wstring type,
                                            std::wstring format) {
  if (name.empty()) return nullptr;
  if (type == L"date" || type == L"time") {
    return new CDatetimeVariable(name, value, std::move(scope), std::move(type),
                                 std::move(format));
  }
  if (type == L"number") return new CNumberVariable(name, value, std::move(scope));
  if (type == L"list") return new CListVariable(name, value, std::move(scope));
  if (type == L"pointer") return new CPointerVariable(name, value, std::move(scope));
  if (type == L"collection") return new CCollectionVariable(name, value, std::move(scope));
  return new CVariable(name, value, std::move(scope));
}

void CVariableManager::MarkSecret(const std::wstring& name) {
  if (!name.empty()) m_secretNames.insert(name);
}

bool CVariableManager::IsSecret(const std::wstring& name) const {
  if (m_secretNames.empty()) return false;
  // The full name is tried first, so a single element can be secret by itself. Otherwise the base
  // decides: a mark on "cards" covers "cards[2]", but a mark on "cards[2]" does not cover "cards".
  if (m_secretNames.count(name) != 0) return true;
  size_t bracket = name.find(L'[');
  return bracket != std::wstring::npos && m_secretNames.count(name.substr(0, bracket)) != 0;
}

// Records the display text for the value the variable has now, so it has to be called after the
// value is set; the setters drop an earlier record.
void CVariableManager::SetShownValue(const std::wstring& name, const std::wstring& shown) {
  std::wstring value;
  GetVariableValue(value, name);
  if (shown == value) {
    m_shownValues.erase(name);
    return;
  }
  // The value is kept beside its shown text so that ShownValue can tell whether the record still
  // fits.
  m_shownValues[name] = ShownRecord{value, shown};
}

void CVariableManager::AppendShownValueOf(std::wstring& out, const std::wstring& name) {
  CVariable* variable = FindVariable(name);
  // A string variable shows its value text as it stands: read in place, not copied.
  if (variable != nullptr && typeid(*variable) == typeid(CVariable) && !IsSecret(name) &&
      !HasShownValue(name)) {
    // Without a mark or a record ShownValue would return the value unchanged, so the stored text
    // gives the same result without a copy.
    AppendShownValue(out, variable->GetValueText());
    return;
  }
  std::wstring value;
  GetVariableValue(value, name);
  AppendShownValue(out, ShownValue(name, value));
}

std::wstring CVariableManager::ShownValue(const std::wstring& name,
                                          const std::wstring& value) const {
  // The mark on the name goes first and hides the whole value, whatever has been recorded. Without
  // mark or record the value is shown as it is. With a record of "id=abc" shown as "id=*****", the
  // value "id=abc" gives "id=*****", but "ID=ABC" no longer matches and is masked entirely.
  if (IsSecret(name)) return kSecretMask;
  auto it = m_shownValues.find(name);
  if (it == m_shownValues.end()) return value;
  // A value built from a secret that something changed in place may still hold it.
  return it->second.value == value ? it->second.shown : std::wstring(kSecretMask);
}
