// The variable store of one run: every variable by name, the built-in values, the special value
// texts (random numbers, dates, times, environment variables, ranges), the factory of variable
// objects by type word, and the read-through of data-set columns (CSV columns of the active data
// sets, Excel columns written handle:column).
#pragma once

#include "core/base/slim_text.h"
#include "core/vars/variable_table.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CLogManager;
class CVariable;
class CsvDatasetView;
class ExcelDatasetView;
class IQelCommand;

class CVariableManager {
 public:
  /// Empty maps and stack; messages go to the process's log manager. Installs how the error
  /// type publishes its built-in error variables.
  CVariableManager();
  /// Destroys every variable; the data sets and actions it refers to are not owned.
  ~CVariableManager();
  CVariableManager(const CVariableManager&) = delete;
  CVariableManager& operator=(const CVariableManager&) = delete;

  void SetLogManager(CLogManager* logManager) { m_pLogManager = logManager; }

  /// The value of a plain name, a handle:column of a loaded Excel data set, or an element
  /// reference of a list, pointer or collection; empty for anything unknown. Also stored in out.
  std::wstring GetVariableValue(std::wstring& out, const std::wstring& name);
  /// Makes sure a %name% reference can be expanded: an unknown name is created as an empty
  /// script string with a warning. Always true.
  bool EnsureVariable(const std::wstring& name);
  /// Sets (creates or replaces) a variable; special value texts are resolved first and choose
  /// their own type. A handle:column name writes only into its loaded Excel data set. With
  /// `secret` the name is marked secret before anything is logged (see MarkSecret).
  /// Raises CQelException for an unknown [Env ...] variable (type 0) or a reversed or too large
  /// range (type 1), before any variable is touched.
  void SetVariable(const std::wstring& name, const std::wstring& value, const std::wstring& scope,
                   const std::wstring& type, const std::wstring& format, bool updateInPlace,
                   bool secret = false);
  /// SetVariable of a value that is no secret and is not updated in place, from texts the
  /// caller keeps: a plain string variable made or set here shares them until one side
  /// changes. Any other variable, name or value is set as SetVariable sets it.
  void SetSharedVariable(const SlimText& name, const SlimText& value, const std::wstring& scope,
                         const std::wstring& type, const std::wstring& format);
  /// SetVariable(name, value, "script", "string", "", false), with the string variable already
  /// there updated in place when the value is no special value: the step loop sets its
  /// variables (_step, _scenario, _scenariotype) at every step.
  void SetScriptText(const std::wstring& name, const std::wstring& value);
  /// The step variable _step set to the step's number through SetScriptText.
  void SetStepNumber(int32_t step);
  /// Replaces the variable by a string variable holding the text as it stands (no special
  /// values), without logging: how the built-in error variables are published.
  void SetStringVariable(const std::wstring& name, const std::wstring& value,
                         std::wstring scope);
  /// The column of that name in the innermost active CSV data set that has it.
  bool GetDataSetValue(const std::wstring& name, std::wstring& value);
  /// "valuein" or a function of the variable (CVariable::ApplyFunction); a split replaces the
  /// variable by a list of its parts. A function applied to a secret or a value built from
  /// one marks the variable secret. False when there is no such variable or the function
  /// failed.
  bool ApplyVariableFunction(const std::wstring& name, const std::wstring& function,
                             const std::wstring& text, const std::wstring& text2,
                             std::optional<int32_t> number);
  /// The number format of a number variable (plain or Excel column); others are left alone.
  void SetNumberFormat(const std::wstring& name, int32_t decimals, int32_t groupSize,
                       std::wstring decimalSeparator, std::wstring thousandsSeparator,
                       std::wstring currencySymbol, std::wstring negativeSymbol);
  void CreateListVariable(const std::wstring& name, std::wstring value,
                          const std::vector<std::wstring>& elements, std::wstring scope);
  /// The list takes over the element objects; those it cannot take are deleted.
  void CreateListVariableFromVariables(const std::wstring& name, std::wstring value,
                                       const std::vector<CVariable*>& elements,
                                       std::wstring scope, bool logIt);
  void CreatePointerVariable(const std::wstring& name, const std::wstring& listName,
                             int32_t index, std::wstring scope);
  void CreateCollectionVariable(const std::wstring& name, std::wstring value,
                                const std::map<std::wstring, std::wstring>& members,
                                std::wstring scope);
  void CreateCollectionListVariable(const std::wstring& name, std::wstring value,
                                    const std::vector<std::map<std::wstring, std::wstring>>& maps,
                                    std::wstring scope);
  void RemoveVariable(const std::wstring& name);
  /// The eight built-ins as script strings: "_warning" empty, the others "N/A".
  void ResetBuiltinVariables();

  /// The active CSV data sets, innermost last; every push has its pop.
  void PushDataSet(CsvDatasetView* dataSet);
  void PopDataSet();
  /// The innermost active data set, or null when none is active.
  CsvDatasetView* GetInnermostDataSet() const {
    return m_DataSets.empty() ? nullptr : m_DataSets.back();
  }

  /// Excel data sets by handle name, exactly as written; borrowed.
  void RegisterExcelDataset(const std::wstring& handle, ExcelDatasetView* dataSet);
  std::map<std::wstring, ExcelDatasetView*>& GetExcelDatasets() { return m_ExcelDatasets; }
  /// The actions that define image variables, by name; not owned.
  std::map<std::wstring, IQelCommand*>& GetImageVariables() { return m_ImageVariables; }

  /// Every variable by name, in name order; read-only, for hosts that list them. The entries
  /// stay valid until the next listing; an entry follows its variable when the name is set
  /// anew, and holds null once the name was removed.
  std::vector<const std::pair<const std::wstring, CVariable*>*> GetVariables() const;
  /// The variable object stored under the plain name, or null.
  CVariable* FindVariable(const std::wstring& name) const;

  /// The variable factory by exact type word: date/time, number, list, pointer, collection,
  /// anything else a string variable. Null for an empty name.
  static CVariable* CreateVariable(const std::wstring& name, const std::wstring& value,
                                   std::wstring scope, std::wstring type, std::wstring format);
  /// Resolves a special value text; false (resolved = value) when it is not special.
  bool ResolveSpecialValue(const std::wstring& value, std::wstring& resolved, std::wstring& type,
                           std::wstring& format);
  /// Takes the "+n" and "-n" unit offsets out of a date or time picture: pairs of (the
  /// character before the sign, the signed amount), all "+" offsets first.
  static std::vector<std::pair<wchar_t, int64_t>> ExtractUnitOffsets(std::wstring& picture);
  /// The range form of a special value, \s*\[\s*\d+\s*-\s*\d+\s*\].* in ECMAScript over
  /// the whole text (blanks and digits ASCII), matched in one pass; gives the two digit runs.
  static bool MatchRangePattern(const std::wstring& value, std::wstring& lower,
                                std::wstring& upper);

  /// Secrets: a value that came from an encrypted attribute or the password store. The mark is
  /// kept by name (and covers the name's elements name[...]) until the variable is removed;
  /// wherever the manager would log such a value it writes "*****".
  void MarkSecret(const std::wstring& name);
  bool IsSecret(const std::wstring& name) const;
  /// Records the display twin of the variable's current value when that value was built from a
  /// secret (the parts that came from one are "*****" in it); a twin equal to the value drops
  /// the record. Setting, replacing or removing the variable drops it as well.
  void SetShownValue(const std::wstring& name, const std::wstring& shown);
  /// The value as log lines, displays and variable listings show it: "*****" for a secret
  /// name, the recorded twin of a value built from a secret, "*****" for such a value that
  /// changed since without a new twin, else the value itself.
  std::wstring ShownValue(const std::wstring& name, const std::wstring& value) const;
  /// The variable's current value as ShownValue shows it, cut for a text that only shows it
  /// (AppendShownValue) and appended to `out`: the value itself is not copied.
  void AppendShownValueOf(std::wstring& out, const std::wstring& name);

 private:
  /// Hands the error type the two operations of its error variables (qel_exception_vars.cpp).
  static void InstallErrorVariableHooks();

  ExcelDatasetView* LoadedExcelDataset(const std::wstring& name) const;
  void Log(const std::wstring& text, int level) const;
  // The level-3 line of a collection member's new value, masked when the collection is secret.
  void LogMember(const std::wstring& collection, const std::wstring& member,
                 const std::wstring& value) const;
  void Replace(const std::wstring& name, CVariable* variable);
  // Stores the variable at the located place of its name, deleting the one it replaces.
  void Store(const VariableTable::Place& place, CVariable* variable);
  // Deletes a variable the table no longer holds; the listing and the step variable forget it.
  void Discard(CVariable* variable, CVariable* replacement);
  // The variable of the name, found first among the last ones that script texts were set into;
  // null for a name of a data set's member form, which a script text never goes into in place.
  CVariable* ScriptTextTarget(const std::wstring& name);
  // A plain string variable of the script scope: what a script text is written into in place.
  static bool TakesScriptText(const CVariable& variable);
  bool HasShownValue(const std::wstring& name) const {
    return !m_shownValues.empty() && m_shownValues.find(name) != m_shownValues.end();
  }
  void ForgetShownValue(const std::wstring& name) {
    if (!m_shownValues.empty()) m_shownValues.erase(name);
  }

  std::map<std::wstring, IQelCommand*> m_ImageVariables;
  std::map<std::wstring, ExcelDatasetView*> m_ExcelDatasets;
  std::vector<CsvDatasetView*> m_DataSets;
  CLogManager* m_pLogManager = nullptr;
  // By name, hashed: steps look variables up all the time, and only a listing wants them in
  // name order. Every stored object is owned by the manager.
  VariableTable m_Variables;
  // The entries of the last listing, by name.
  mutable std::vector<std::pair<const std::wstring, CVariable*>> m_listing;
  std::set<std::wstring> m_secretNames;
  struct ShownRecord {
    std::wstring value;  // the value the twin was made for
    std::wstring shown;
  };
  std::map<std::wstring, ShownRecord> m_shownValues;
  std::wstring m_stepText;  // the digits of the last step number, reused
  // The object stored as _step, kept between steps so that a step number is written without
  // a look-up; null until a step number was set and whenever that object was replaced or
  // removed.
  CVariable* m_stepVariable = nullptr;
  // The stored objects the last script texts went into (the step loop's _scenario and
  // _scenariotype at every step), found again by the names they hold without a hash; an entry
  // is dropped when its object is replaced or removed.
  std::array<CVariable*, 2> m_scriptTextTargets{};
  size_t m_nextScriptTextTarget = 0;
};
