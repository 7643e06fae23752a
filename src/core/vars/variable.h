// Scenario variables: every variable is four texts (name, scope, type word, value text) with
// typed views in the subclasses. CVariable itself is the string variable; it owns the text
// functions and the comparison of two variables, including the recognition of numbers, dates
// and times inside value texts.
#pragma once

#include "core/base/slim_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Workbook;
class Worksheet;
class WorkbookFormat;

class CVariable {
 public:
  /// Stores name and value as given, the type "string" and the normalised scope.
  CVariable(std::wstring name, std::wstring value, std::wstring scope);
  /// The same with texts the caller keeps too: the variable shares them until one side changes.
  CVariable(const SlimText& name, const SlimText& value, std::wstring_view scope);
  /// Deleting through a CVariable pointer releases what a subclass holds.
  virtual ~CVariable() = default;
  CVariable(const CVariable&) = delete;
  CVariable& operator=(const CVariable&) = delete;

  /// Stores the text as the value text; returns true.
  virtual bool SetValue(const std::wstring& text);
  /// The value as it is shown; for the string variable a copy of the value text.
  virtual std::wstring GetValue() const;
  /// Writes the variable into one cell. The base writes GetValue() as a string with a new
  /// format of the book (the given one is not used); false with nothing written when the book
  /// or the sheet is null, else the result of the sheet's write.
  virtual bool WriteToCell(Workbook* book, Worksheet* sheet, int32_t row, int32_t col,
                           WorkbookFormat* format);
  /// Applies a named function ("trim", "touppercase", "tolowercase", "firstcapital", "split",
  /// "truncate"). `text` is the separator of "split", `number` the count of "truncate",
  /// `parts` receives the parts of "split" (the caller owns them); `text2` is read by date
  /// variables only. False for an unknown word, with nothing changed.
  virtual bool ApplyFunction(const std::wstring& function, const std::wstring& text,
                             const std::wstring& text2, std::optional<int32_t> number,
                             std::vector<CVariable*>* parts);
  /// -1 less, 0 equal, 1 greater than the other, -2 when the two cannot be compared.
  virtual int32_t Compare(const CVariable& other) const;
  /// Lower-cases the word; a known type word is stored, any other text as "string". The class
  /// of the object never changes.
  virtual void SetType(std::wstring type);

  /// Lower-cases the text; "global" and "internal" are kept, anything else becomes "script".
  void SetScope(std::wstring_view scope);
  /// The shared words of the default scope ("script") and type ("string"): a variable of
  /// that scope or type holds this very text. In line: the step loop asks for them at every
  /// step.
  static const SlimText& ScriptScopeWord() {
    static const SlimText word = SlimText::Interned(L"script");
    return word;
  }
  static const SlimText& StringTypeWord() {
    static const SlimText& word = KnownType(L"string");
    return word;
  }

  const std::wstring& GetName() const { return m_Name.str(); }
  /// Renames a variable no manager holds (an element joining a list): a manager finds the
  /// variables it holds by the names they were stored under.
  void SetName(std::wstring name) { m_Name = std::move(name); }
  const std::wstring& GetScope() const { return m_Scope; }
  const std::wstring& GetType() const { return m_Type; }
  /// The stored value text (for typed variables the text formatted when last set).
  const std::wstring& GetValueText() const { return m_Value.str(); }
  /// The stored value text set as the plain string's SetValue sets it, from any text.
  void SetValueText(std::wstring_view text) { m_Value = text; }
  /// The string variable's value set to a text the caller keeps too, shared until one side
  /// changes.
  void ShareValue(const SlimText& text) {
    if (!m_Value.Shares(text)) m_Value = text;
  }

  /// Upper-cases the first letter of each word (words are separated by blank, tab or LF).
  void CapitalizeWords();
  /// Splits the value text at every occurrence of the separator into new string variables
  /// named name[1], name[2], ...; the list is emptied first (pointers dropped, not deleted).
  /// An empty separator gives one part: the whole value.
  void Split(std::vector<CVariable*>& parts, const std::wstring& separator);
  /// Keeps the first `count` characters (count > 0) or the last -count (count < 0).
  bool Truncate(int32_t count);

 protected:
  /// The shared copy of a type word; "string" for a text that is none.
  static const SlimText& KnownType(std::wstring_view type);

  // The name and the value text can be shared with the step that set them.
  SlimText m_Name;
  // One of a few words each: every variable of that word shares one copy.
  SlimText m_Scope;
  SlimText m_Type;
  SlimText m_Value;
};

/// While it lives, the comparison log lines of this thread show the given display twins in place
/// of the two variables' value texts: a value built from a secret shows "*****" for the parts
/// that came from it. The condition evaluator sets it up around each comparison.
class ComparisonDisplay {
 public:
  ComparisonDisplay(const CVariable& a, std::wstring shownA, const CVariable& b,
                    std::wstring shownB);
  ~ComparisonDisplay();
  ComparisonDisplay(const ComparisonDisplay&) = delete;
  ComparisonDisplay& operator=(const ComparisonDisplay&) = delete;
  /// The variable's value text as a comparison log line may show it.
  static std::wstring ShownValue(const CVariable& variable);

 private:
  const CVariable* m_a;
  std::wstring m_shownA;
  const CVariable* m_b;
  std::wstring m_shownB;
  ComparisonDisplay* m_previous;
};

/// The comparison of two value texts: identical texts, then numbers, then texts. The log lines
/// show the display twins (shownA and shownB, the texts themselves in the short form).
int32_t CompareValueTexts(const std::wstring& a, const std::wstring& b);
int32_t CompareValueTexts(const std::wstring& a, const std::wstring& b, const std::wstring& shownA,
                          const std::wstring& shownB);
/// True for an optional sign, digits, and optionally "." with at least one digit; not empty.
bool IsNumberText(const std::wstring& text);
/// Numeric comparison, logged with both numbers as "%f"; -2 when unordered.
/// A number made from a secret (hideA, hideB) is logged as "*****".
int32_t CompareNumbers(double a, double b);
int32_t CompareNumbers(double a, double b, bool hideA, bool hideB);
/// Text comparison with ASCII letters lower-cased and "(" and ")" read as "^"; logged.
int32_t CompareStrings(const std::wstring& a, const std::wstring& b);
int32_t CompareStrings(const std::wstring& a, const std::wstring& b, const std::wstring& shownA,
                       const std::wstring& shownB);
/// The user patterns of the date forms the text matches, in order; false when none.
bool GetDatePatterns(const std::wstring& text, std::vector<std::wstring>& patterns);
/// The user patterns of the time forms the text matches, in order; false when none.
bool GetTimePatterns(const std::wstring& text, std::vector<std::wstring>& patterns);
/// Reads a text that passed IsNumberText as a double; false for a text that gives no finite
/// number (a sign alone, a magnitude beyond the range of a double).
bool ReadNumberText(const std::wstring& text, double* value);
