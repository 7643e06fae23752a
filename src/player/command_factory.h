// CCommandFactory: the one place that knows every action class. A table holds the type words in
// the order they are compared, each with the class it builds. The factory is the loader's
// command maker: it installs itself as such when it is first used, and a program that links it
// has it installed before main().
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/script/command_maker.h"

class IQelCommand;

using CommandCreator = IQelCommand* (*)();

struct CommandFactoryRow {
  const wchar_t* typeWord;
  const wchar_t* className;
  /// Whether the command wait applies to the word's steps: the time every step waits before
  /// it runs while the scenario's or its block's `commandwaittime` is above 0. False for the
  /// words that steer the run or touch data sets (wait, switch, loop, transaction, timer,
  /// labels and jumps, comments, the data-set words): they never wait.
  bool commandWait;
  CommandCreator create;   // builds the class
};

class CCommandFactory : public CommandMaker {
 public:
  /// The stateless factory, created (and installed as the command maker) on first use and
  /// never destroyed.
  static CCommandFactory* GetInstance();

  /// The table, in comparison order.
  static std::span<const CommandFactoryRow> Table();
  /// The row of exactly this (lower-cased) word, or null.
  static const CommandFactoryRow* FindRow(std::wstring_view typeWord);
  /// A new object of the word's class with the factory's defaults (its command wait set from
  /// the row), owned by the caller; null when the word is unknown.
  IQelCommand* Create(std::wstring_view typeWord) const override;
  /// The table's words, in comparison order.
  std::vector<std::wstring_view> KnownWords() const override;
  /// The word's row of word_attributes.h with the common attributes, sorted by name.
  const KnownAttributeList* KnownAttributes(std::wstring_view typeWord) const override;
  const KnownChildren* KnownChildElements(std::wstring_view typeWord) const override;

  /// Test instrument: builds the row's word with this creator instead (null restores the
  /// table's own). Only words of the table can be given a creator; returns false otherwise.
  static bool SetCreatorForTesting(std::wstring_view typeWord, CommandCreator creator);
  static void ClearCreatorsForTesting();

 private:
  CCommandFactory() = default;
};
