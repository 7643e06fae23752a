// Window lookup.
#include "core/desk/windows_utils.h"

#include "core/desk/context_sleep.h"
#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/ascii.h"
#include "platform/base/clock.h"

namespace {

// What a 1000-character buffer keeps of a title or class name.
constexpr size_t kFuzzyTextMax = 999;

// MatchesText compares this form with a title that is already lower-cased, while TreeAttempt
// compares the mixed-case form below with the raw title, so the two must keep the same wording.
const wchar_t kAuthoringPrefixLower[] = L"tessaron - [";
const wchar_t kAuthoringPrefix[] = L"Tessaron - [";

// Searching backwards from position 0 can match only at the very start, so the rest of a long
// title is not scanned.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::wstring Cut(std::wstring text) {
  if (text.size() > kFuzzyTextMax) text.resize(kFuzzyTextMax);
  return text;
}

// The file name of a process's image, lower-cased, as the search compares it: a program
// file without the ".exe" ending (the way Linux names its programs) is compared as if it
// had one, so that a script's "notepad.exe" or "notepad" finds the process "notepad". Empty
// when the image cannot be read.
std::wstring ProcessFileName(plat::Desktop& desk, plat::Hwnd window) {
  // Starting from 0 makes a lookup that leaves pid untouched count as having no process, which
  // gives the empty name.
  uint32_t pid = 0;
  desk.GetWindowThreadProcessId(window, &pid);
  std::wstring path;
  if (pid == 0 || !desk.QueryProcessImageName(pid, &path)) return L"";
  if (path.size() > 1023) path.resize(1023);
  path = plat::ToLowerAscii(path);
  std::wstring name = GetFileNameFromPath(path);
  const std::wstring ending = L".exe";
  // The size test comes first because size() - 4 would wrap around for a name shorter than the
  // ending.
  const bool hasEnding =
      name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
  // An empty name stays empty instead of turning into a bare ".exe".
  if (!name.empty() && !hasEnding) name += ending;
  return name;
}

}  // namespace

// The texts in search must be lower-case already, since only the window's side is folded here. The
// title is fetched last, once visibility and process have passed and a filter exists.
bool CWindowsUtils::MatchesProcess(plat::Hwnd window, ProcessWindowSearch& search) {
  plat::Desktop& desk = plat::GetDesktop();
  // includeHidden overrides visibleOnly when both are set. A minimized window counts as not
  // visible here.
  if (search.visibleOnly && !search.includeHidden &&
      (!desk.IsWindowVisible(window) || desk.IsIconic(window))) {
    return false;
  }
  if (ProcessFileName(desk, window) != search.processName) return false;
  if (search.titleFilter.empty()) return true;
  const std::wstring title = plat::ToLowerAscii(desk.GetWindowText(window));
  // An untitled window can match only when there is no filter. The filter "[]" therefore matches
  // nothing: its inner text is empty, and empty titles have been turned away here.
  if (title.empty()) return false;
  const std::wstring& f = search.titleFilter;
  // "[report]" has 8 characters, so the 6 after the bracket, "report", must equal the whole title;
  // "report" without brackets would also accept "report - draft".
  if (f.size() >= 2 && f.front() == L'[' && f.back() == L']') {
    return title == f.substr(1, f.size() - 2);
  }
  return title.find(f) != std::wstring::npos;
}

plat::Hwnd CWindowsUtils::FindWindowByProcessName(std::wstring processName,
                                                  std::wstring titleFilter, bool includeHidden,
                                                  bool visibleOnly) {
  if (processName.empty()) return plat::kNullWindow;
  ProcessWindowSearch search;
  search.processName = plat::ToLowerAscii(processName);
  // The extension test ignores letter case: "Notepad.EXE" is notepad.exe.
  if (search.processName.find(L".exe") == std::wstring::npos) search.processName += L".exe";
  search.titleFilter = plat::ToLowerAscii(titleFilter);
  search.includeHidden = includeHidden;
  search.visibleOnly = visibleOnly;
  // Returning true asks for the next window and false ends the enumeration, so the first match
  // stays in search.result, which remains null if none passes.
  plat::GetDesktop().EnumWindows([&search](plat::Hwnd w) {
    if (!MatchesProcess(w, search)) return true;
    search.result = w;
    return false;
  });
  return search.result;
}

std::wstring CWindowsUtils::DescribeWindowsSeen(bool visibleOnly, size_t limit) {
  plat::Desktop& desk = plat::GetDesktop();
  std::wstring listed;
  size_t count = 0;
  desk.EnumWindows([&](plat::Hwnd w) {
    const std::wstring title = desk.GetWindowText(w);
    if (title.empty() || (visibleOnly && !desk.IsWindowVisible(w))) return true;
    // Counting goes on past the limit so that the rest can be reported: 13 titled windows with a
    // limit of 10 give ten entries and "and 3 more".
    if (++count <= limit) {
      listed += (count > 1 ? L", \"" : L"\"") + title + L"\" (class \"" + desk.GetClassName(w) + L"\")";
    }
    return true;
  });
  if (count == 0) return L"The search saw no window with a title";
  std::wstring text = L"The windows the search saw: " + listed;
  if (count > limit) text += L", and " + std::to_wstring(count - limit) + L" more";
  return text;
}

// Tests one window against the current, possibly shortened, texts. An empty class or name places
// no condition, so with both empty the first titled window that passes the visibility and prefix
// tests matches. An untitled window fails even when just a class is wanted.
bool CWindowsUtils::MatchesText(plat::Hwnd window, const WindowTextSearch& search,
                                bool topLevel) {
  plat::Desktop& desk = plat::GetDesktop();
  const std::wstring title = plat::ToLowerAscii(Cut(desk.GetWindowText(window)));
  const std::wstring cls = plat::ToLowerAscii(Cut(desk.GetClassName(window)));
  if (title.empty()) return false;
  if (search.visibleOnly && !desk.IsWindowVisible(window)) return false;
  const std::wstring name = plat::ToLowerAscii(search.windowName);
  const std::wstring wantClass = plat::ToLowerAscii(search.className);
  // Without this a partial search could return an authoring window merely because its title
  // contains the searched text. Such a window is eligible once the name is exactly the prefix,
  // which FuzzySearch can also reach by shortening a longer name.
  if (topLevel && StartsWith(title, kAuthoringPrefixLower) && name != kAuthoringPrefixLower) {
    return false;
  }
  if (search.partial) {
    if (!wantClass.empty() && cls.find(wantClass) == std::wstring::npos) return false;
    if (!name.empty() && title.find(name) == std::wstring::npos) return false;
    return true;
  }
  if (!wantClass.empty() && cls != wantClass) return false;
  if (!name.empty() && title != name) return false;
  return true;
}

plat::Hwnd CWindowsUtils::TopLevelAttempt(WindowTextSearch& search) {
  plat::GetDesktop().EnumWindows([&search](plat::Hwnd w) {
    if (!MatchesText(w, search, true)) return true;
    search.result = w;
    return false;
  });
  return search.result;
}

// Descendants before their ancestors, siblings in Z order; the first passing window.
plat::Hwnd CWindowsUtils::TreeAttempt(plat::Hwnd parent, const WindowTextSearch& search) {
  plat::Desktop& desk = plat::GetDesktop();
  for (plat::Hwnd child = desk.GetWindow(parent, plat::WindowRelation::kChild);
       child != plat::kNullWindow; child = desk.GetWindow(child, plat::WindowRelation::kNext)) {
    // Skipping the child here also skips everything below it, whatever name is searched for.
    if (StartsWith(Cut(desk.GetWindowText(child)), kAuthoringPrefix)) continue;
    // The recursion runs before the child's own test, so a matching inner control wins over a
    // container that matches too.
    if (const plat::Hwnd inner = TreeAttempt(child, search)) return inner;
    if (MatchesText(child, search, false)) return child;
  }
  return plat::kNullWindow;
}

// Retries the search with ever shorter texts until a window matches. With class "Edit", name
// "Notes1" and minLength 3 the lengths tried are 4/6, 4/5, 4/4 and 3/3; the next cut gives 2/2,
// both under the minimum, and the search ends with null.
plat::Hwnd CWindowsUtils::FuzzySearch(std::wstring className, std::wstring windowName,
                                      bool tree, int32_t minLength, bool partial,
                                      bool visibleOnly) {
  // A negative minimum becomes 0, since a plain cast would make it huge and end the search after
  // one attempt. With 0 the texts shrink until both are empty, and that state is still tried once.
  const size_t minLen = minLength < 0 ? 0 : static_cast<size_t>(minLength);
  for (;;) {
    WindowTextSearch search;
    search.className = className;
    search.windowName = windowName;
    search.partial = partial;
    search.visibleOnly = visibleOnly;
    const plat::Hwnd found =
        tree ? TreeAttempt(plat::GetDesktop().GetDesktopWindow(), search) : TopLevelAttempt(search);
    if (found != plat::kNullWindow) return found;
    if (className.empty() && windowName.empty()) return plat::kNullWindow;
    // The longer text loses its last character; both when they are equally long.
    const size_t c = className.size(), w = windowName.size();
    if (c != 0 && c >= w) className.pop_back();
    if (w != 0 && c <= w) windowName.pop_back();
    // One text may fall below the minimum as long as the other still reaches it. The first attempt
    // is made whatever the lengths are.
    if (className.size() < minLen && windowName.size() < minLen) return plat::kNullWindow;
  }
}

plat::Hwnd CWindowsUtils::FindWindowByClassAndName(std::wstring className,
                                                   std::wstring windowName, bool advanced,
                                                   int32_t minLength, bool partial,
                                                   bool visibleOnly) {
  plat::Desktop& desk = plat::GetDesktop();
  if (!windowName.empty()) {
    const std::wstring* cls = className.empty() ? nullptr : &className;
    // Each further call continues after h, so hidden windows with the same title are passed over
    // until a visible one turns up. A null class leaves the class open. This exact pass wants a
    // visible window even when visibleOnly is false.
    for (plat::Hwnd h = desk.FindWindow(cls, &windowName); h != plat::kNullWindow;
         h = desk.FindWindowEx(plat::kNullWindow, h, cls, &windowName)) {
      if (desk.GetWindowLong(h, plat::ws::kGwlStyle) & plat::ws::kVisible) return h;
    }
  }
  return FuzzySearch(className, windowName, advanced, minLength, partial, visibleOnly);
}

plat::Hwnd CWindowsUtils::WaitForWindow(std::wstring className, std::wstring windowName,
                                        bool advanced, int32_t timeoutMs, int32_t pollMs,
                                        CPlayerContext* context) {
  // The minimum length of 1 lets the texts shrink to a single character before an attempt counts
  // as failed.
  plat::Hwnd found = FindWindowByClassAndName(className, windowName, advanced, 1, true, true);
  if (found != plat::kNullWindow) return found;
  // A span on the steady clock: a wall clock set back does not stretch the time-out.
  const int64_t start = plat::GetClock().SteadyMillis();
  for (;;) {
    int64_t elapsed = plat::GetClock().SteadyMillis() - start;
    // Elapsed time counts as at least 1 ms, so a time-out of 0 or 1 throws right after the first
    // search, without sleeping.
    if (elapsed < 1) elapsed = 1;
    // The time-out is tested before the sleep, so one search may start after it has passed: with
    // 1000 ms and a 400 ms poll, searches run at about 0, 400, 800 and 1200 ms, and then it
    // throws.
    if (elapsed >= timeoutMs) {
      qel::Throw(1,
                              L"Cannot find window with class " + className + L" and name " +
                                  windowName);
    }
    SleepThroughContext(context, pollMs);
    found = FindWindowByClassAndName(className, windowName, advanced, 1, true, true);
    if (found != plat::kNullWindow) return found;
  }
}
