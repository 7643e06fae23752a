// The player's folders: the base folder (the current directory when the service was first
// used), the folder of the scenario being played, the project folder, and the process's current
// directory, which scenarios switch for the time they run. LocateFile turns a file name written
// in a script into a path that exists by trying a fixed list of places. Paths are Windows-style
// text; either separator is accepted.
#pragma once

#include <cstdint>
#include <string>

class CFileManager {
 public:
  static CFileManager* GetInstance();

  std::wstring GetMyCurrentDirectory() const;
  // Raises the error type (type 0) when the directory cannot be entered.
  void SetMyCurrentDirectory(const std::wstring& path);
  std::wstring GetBaseFolder() const { return m_BaseFolder; }
  // Creates one directory (relative paths below the base folder) when nothing has that name.
  void CreateFolder(const std::wstring& path);
  // CreateFolder, then SetMyCurrentDirectory of the path (a relative one below the base folder);
  // the path is converted to its native form once for both when they name one folder.
  void CreateAndEnterFolder(const std::wstring& path);
  void SetProjectFolder(std::wstring folder);
  // The folder of the project layout around the scenario being played (the project folder
  // once set), without a trailing backslash; empty when neither is known.
  std::wstring ProjectFolder() const;
  // Finds the file by its name in the current directory, then in the project layout's folder
  // for its extension; raises "File not found" (type 0) when it is nowhere.
  void LocateFile(std::wstring& path);

  std::wstring m_BaseFolder;
  std::wstring m_CurrentScenarioFolder;

 private:
  CFileManager();
};

// The project folder with a trailing backslash once set; empty at start.
extern std::wstring g_projectFolder;
// Put in front of a scoped directory's path when asked; never set.
extern std::wstring g_commandBaseFolder;

// Switches the current directory for its lifetime and restores it on every way out; a
// failed restore is logged, never thrown.
class CScopedDirectory {
 public:
  CScopedDirectory(std::wstring& path, bool prefix);
  ~CScopedDirectory();
  CScopedDirectory(const CScopedDirectory&) = delete;
  CScopedDirectory& operator=(const CScopedDirectory&) = delete;

 private:
  std::wstring m_previous;
  bool m_released = false;
};

// Every split of a file name into folder and name goes through these: '\' and '/' both
// separate (a script may write either).
// The position of the last separator; npos when there is none.
size_t LastPathSeparator(const std::wstring& path);
// The text after the last separator; the whole text when there is none.
std::wstring GetFileNameFromPath(const std::wstring& path);
std::wstring GetFileBaseName(const std::wstring& path);
// The text before the last separator; the whole text when there is none.
std::wstring GetFolderOfPath(const std::wstring& path);
std::wstring GetModuleFolder();
std::wstring GetCurrentDirectoryWithSlash();
// The system's message text for a Windows error number; text is unchanged when there is none.
void GetErrorMessageText(uint32_t code, std::wstring& text);
// True when an entry (file or folder) of that name exists.
bool PathExists(const std::wstring& path);
// A file the player reads by a name of the scenario: the path as it stands when it is
// absolute (a drive letter, or a leading '\' or '/'), else in the current folder: the current
// folder, '\' and the path. The one rule of what counts as relative.
std::wstring PathInCurrentFolder(const std::wstring& path);
// A path as messages show it to the user: the native path the file-system calls use.
std::wstring NativeForm(const std::wstring& path);
