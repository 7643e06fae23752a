// The loop action ("loop"): plays its children a counted number of times, until a condition
// holds, or without end, optionally stepping through a CSV data set once per pass.
#pragma once

#include "core/script/command_container.h"

#include <cstdint>
#include <string>

class CCsvDataset;

class CLoopCommand : public CCommandContainer {
 public:
  /// Reads "onsuccess" and "onfail" (empty or "exit", else type 0 "Unrecognized ... option:
  /// <value>"), "iterations" (missing keeps the previous count; 0 logs the endless warning),
  /// "loopuntil" as written, "csvfilename" and "csvaccess" (empty, "sequential", "next",
  /// "random" or "reset", else type 0 "Wrong CSV access type:  <value>").
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;
  /// The passes. A failed pass (execution error) is dropped and the next one runs, unless it
  /// was the last one or "onfail" is "exit"; an exit named "loop" ends the loop normally.
  /// Errors of getting the data set are not caught.
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override { return GetLogDescription(); }
  std::wstring GetTypeName() override { return L"Loop"; }

  /// The end test before pass n + 1: the until condition first, then the count (a count below
  /// 1 never ends).
  bool IsDone(CPlayerContext* player, int32_t n);
  /// Writes "e_text": the loop as written and how often it ran.
  void WriteResult(int32_t runs);

  std::wstring m_OnSuccess;
  std::wstring m_OnFailure;
  int32_t m_Iterations = 0;
  std::wstring m_CsvFileName;
  std::wstring m_CsvAccess = L"sequential";
  std::wstring m_IterationsText;
  std::wstring m_LoopUntil;

 private:
  /// Takes the next line of the loop's data set and makes it active.
  CCsvDataset* PushNextLine(CPlayerContext* player);
};

/// The data set of the file from the innermost scenario's data-set manager, with its persist
/// mark cleared (its position is not saved). Raises the manager's loading errors; type 0 when
/// no scenario runs.
CCsvDataset* GetScenarioCsvDataset(CPlayerContext* player, const std::wstring& fileName);
