// Window lookup on the desktop: by the owning process's file name with a title filter, by
// class and title with a fuzzy fallback that shortens the searched texts step by step, and
// a wait for a window with a time-out. Comparisons fold ASCII letter case.
#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop/desktop.h"

class CPlayerContext;

/// The state of one search by process (lower-case texts).
struct ProcessWindowSearch {
  std::wstring processName;  // ends in ".exe"
  std::wstring titleFilter;
  int32_t includeHidden = 0;
  int32_t visibleOnly = 0;
  plat::Hwnd result = plat::kNullWindow;
};

/// The state of one attempt of the top-level fuzzy search.
struct WindowTextSearch {
  std::wstring className;
  std::wstring windowName;
  plat::Hwnd result = plat::kNullWindow;
  uint8_t partial = 0;
  uint8_t visibleOnly = 0;
};

class CWindowsUtils {
 public:
  virtual ~CWindowsUtils() = default;

  /// The first top-level window (Z order) of the process whose image file name is the
  /// given name (".exe" appended when the name lacks it in any letter case) and whose title
  /// passes the filter: empty passes all, "[title]" asks for the whole title, anything
  /// else for a part of it. Null when none.
  static plat::Hwnd FindWindowByProcessName(std::wstring processName, std::wstring titleFilter,
                                            bool includeHidden, bool visibleOnly);
  /// A visible window of that exact class and title, else the fuzzy search (top-level, or
  /// the whole tree with advanced) shortening the texts down to minLength. Null when none.
  static plat::Hwnd FindWindowByClassAndName(std::wstring className, std::wstring windowName,
                                             bool advanced, int32_t minLength, bool partial,
                                             bool visibleOnly);
  /// Repeats the partial, visible-only search every pollMs until timeoutMs has passed;
  /// throws CQelException type 1 "Cannot find window with class X and name Y" then.
  static plat::Hwnd WaitForWindow(std::wstring className, std::wstring windowName,
                                  bool advanced, int32_t timeoutMs, int32_t pollMs,
                                  CPlayerContext* context);

  /// The top-level windows a search compares, for the user who asks what was there: the
  /// titled ones in Z order (the visible ones only with visibleOnly), each as its title and
  /// class, the first `limit` of them and how many more there are.
  static std::wstring DescribeWindowsSeen(bool visibleOnly, size_t limit = 10);

 private:
  static bool MatchesProcess(plat::Hwnd window, ProcessWindowSearch& search);
  static bool MatchesText(plat::Hwnd window, const WindowTextSearch& search, bool topLevel);
  static plat::Hwnd TopLevelAttempt(WindowTextSearch& search);
  static plat::Hwnd TreeAttempt(plat::Hwnd parent, const WindowTextSearch& search);
  static plat::Hwnd FuzzySearch(std::wstring className, std::wstring windowName, bool tree,
                                int32_t minLength, bool partial, bool visibleOnly);
};
