// The loader builds each command from its type word through one maker. The command factory,
// the one place that knows every action class, sits above the action folders and installs
// itself here; until a maker is installed every type word is unknown to the loader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class IQelCommand;

class ICommandMaker {
 public:
  virtual ~ICommandMaker() = default;
  /// A new command of the word's class, owned by the caller; null when the word is unknown or
  /// its class is not built.
  virtual IQelCommand* Create(std::wstring_view typeWord) const = 0;
  /// The words the maker knows, in its own order (for the closest words of an unknown one).
  virtual std::vector<std::wstring_view> KnownWords() const { return {}; }
};

/// Installs the maker the loader uses (null: none). Returns the previous one.
const ICommandMaker* SetCommandMaker(const ICommandMaker* maker);
/// A new command of the word's class from the installed maker, owned by the caller; null when
/// the word is unknown or no maker is installed.
IQelCommand* MakeCommand(std::wstring_view typeWord);
/// Up to three words of the installed maker that are closest to an unknown word (a few edits
/// away, nearest first, the maker's order among equals); empty when none is near.
std::vector<std::wstring> ClosestKnownWords(std::wstring_view word);
