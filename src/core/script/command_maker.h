// The loader builds each command from its type word through one maker. The command factory,
// the one place that knows every action class, sits above the action folders and installs
// itself here; until a maker is installed every type word is unknown to the loader.
#pragma once

#include <string_view>

class IQelCommand;

class ICommandMaker {
 public:
  virtual ~ICommandMaker() = default;
  /// A new command of the word's class, owned by the caller; null when the word is unknown or
  /// its class is not built.
  virtual IQelCommand* Create(std::wstring_view typeWord) const = 0;
};

/// Installs the maker the loader uses (null: none). Returns the previous one.
const ICommandMaker* SetCommandMaker(const ICommandMaker* maker);
/// A new command of the word's class from the installed maker, owned by the caller; null when
/// the word is unknown or no maker is installed.
IQelCommand* MakeCommand(std::wstring_view typeWord);
