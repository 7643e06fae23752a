// The loader builds each command from its type word through one maker. The command factory,
// the one place that knows every action class, sits above the action folders and installs
// itself here; until a maker is installed every type word is unknown to the loader.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IQelCommand;

/// One attribute a step of a word may carry.
struct KnownAttribute {
  std::wstring name;      // lower case
  bool integer = false;   // read as a whole number
  bool numbered = false;  // stands for the name followed by a number (param1, param2, ...)
  std::vector<std::wstring> values;  // the values a listed-value attribute takes; empty: any
  bool exactCase = false;            // its values are compared as written, case and all
  std::wstring unit;                 // what a number of it counts, where known (milliseconds)

  /// Whether the value is one it takes (always, for an attribute without listed values).
  bool Takes(std::wstring_view value) const;
};

/// The attributes of one word, sorted by name, each found by name in constant time: the load
/// looks up every attribute of every step.
class KnownAttributeList {
 public:
  explicit KnownAttributeList(std::vector<KnownAttribute> sorted);
  KnownAttributeList(const KnownAttributeList&) = delete;
  KnownAttributeList& operator=(const KnownAttributeList&) = delete;

  auto begin() const { return m_sorted.begin(); }
  auto end() const { return m_sorted.end(); }
  size_t size() const { return m_sorted.size(); }
  /// The attribute the (lower-case) name is, a numbered one too (param12); null when none.
  const KnownAttribute* Find(std::wstring_view name) const;

 private:
  std::vector<KnownAttribute> m_sorted;
  std::unordered_map<std::wstring_view, const KnownAttribute*> m_byName;
};

/// A child element a step of a word reads besides its steps.
struct KnownChild {
  std::vector<std::wstring> names;       // lower case
  std::vector<std::wstring> attributes;  // the attributes it reads, lower case, sorted
  bool anyAttributes = false;            // its attributes are not judged
  bool holdsSteps = false;               // its own children are steps (a branch, a case)
};

/// The child elements of a word's steps.
struct KnownChildren {
  std::vector<KnownChild> children;
  bool holdsSteps = false;  // the word plays steps of its own: one without any is warned

  /// The child of the (lower-case) name; null when the word reads none of it.
  const KnownChild* Find(std::wstring_view name) const;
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
  virtual const KnownAttributeList* KnownAttributes(std::wstring_view typeWord) const {
    return nullptr;
  }
  /// The child elements of the word's steps ("scenario": of the scenario's root element); null
  /// when the maker does not list them (nothing is then warned against).
  virtual const KnownChildren* KnownChildElements(std::wstring_view typeWord) const {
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
/// The words of the installed maker, in its order; empty when none is installed.
std::vector<std::wstring_view> KnownWords();
/// The installed maker's attributes of the word (see CommandMaker::KnownAttributes).
const KnownAttributeList* KnownAttributesOf(std::wstring_view typeWord);
/// The installed maker's child elements of the word (see CommandMaker::KnownChildElements).
const KnownChildren* KnownChildrenOf(std::wstring_view typeWord);
/// The attribute of the list that the (lower-case) name is, a numbered one too; null when none.
inline const KnownAttribute* FindKnownAttribute(const KnownAttributeList& known,
                                                std::wstring_view name) {
  return known.Find(name);
}
/// Up to three of the candidates closest to the name, as ClosestKnownWords chooses them.
std::vector<std::wstring> ClosestOf(std::wstring_view name,
                                    const std::vector<std::wstring_view>& candidates);
