// The loader builds each command from its type word through one maker. The command factory,
// the one place that knows every action class, sits above the action folders and installs
// itself here; until a maker is installed every type word is unknown to the loader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class IQelCommand;

/// One attribute a step of a word may carry.
struct KnownAttribute {
  std::wstring name;      // lower case
  bool integer = false;   // read as a whole number
  bool numbered = false;  // stands for the name followed by a number (param1, param2, ...)
  std::vector<std::wstring> values;  // the values a listed-value attribute takes; empty: any
  bool exactCase = false;            // its values are compared as written, case and all
};

class CommandMaker {
 public:
  virtual ~CommandMaker() = default;
  /// A new command of the word's class, owned by the caller; null when the word is unknown or
  /// its class is not built.
  virtual IQelCommand* Create(std::wstring_view typeWord) const = 0;
  /// The words the maker knows, in its own order (for the closest words of an unknown one).
  virtual std::vector<std::wstring_view> KnownWords() const { return {}; }
  /// The attributes a step of the word may carry, the common ones too, sorted by name; null
  /// when the maker does not list the word's attributes (nothing is then warned against).
  virtual const std::vector<KnownAttribute>* KnownAttributes(std::wstring_view typeWord) const {
    return nullptr;
  }
};

/// Installs the maker the loader uses (null: none). Returns the previous one.
const CommandMaker* SetCommandMaker(const CommandMaker* maker);
/// A new command of the word's class from the installed maker, owned by the caller; null when
/// the word is unknown or no maker is installed.
IQelCommand* MakeCommand(std::wstring_view typeWord);
/// Up to three words of the installed maker that are closest to an unknown word (a few edits
/// away, nearest first, the maker's order among equals); empty when none is near.
std::vector<std::wstring> ClosestKnownWords(std::wstring_view word);
/// The installed maker's attributes of the word (see CommandMaker::KnownAttributes).
const std::vector<KnownAttribute>* KnownAttributesOf(std::wstring_view typeWord);
/// The attribute of the list that the (lower-case) name is, a numbered one too; null when none.
const KnownAttribute* FindKnownAttribute(const std::vector<KnownAttribute>& known,
                                         std::wstring_view name);
/// Up to three of the candidates closest to the name, as ClosestKnownWords chooses them.
std::vector<std::wstring> ClosestOf(std::wstring_view name,
                                    const std::vector<std::wstring_view>& candidates);
