// The file manager, the scoped directory and the path helpers.
#include "core/base/file_manager.h"

#include <vector>

#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/ascii.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

// Keeps the process's current folder, creates run folders and finds the files a scenario names,
// turning Windows-style paths into native ones before they reach the platform layer. The manager
// is one shared object whose base folder is fixed when it is first asked for, while the current
// folder is read afresh from the system at each use. Scoped directories enter a folder through the
// manager and go back when they end, so nested scopes must unwind in reverse order. File lookup
// combines the current folder, the project layout and the caller's own path.
std::wstring g_projectFolder;
// Put in front of a scoped directory's path as plain text, with no separator added between the
// two.
std::wstring g_commandBaseFolder;

namespace {

std::wstring CurrentDirectory() {
  const std::string native = plat::CurrentFolderNative();
  if (native.empty()) return L"";
  return plat::FromNativePath(native);
}

// An empty folder, which is what a failed look-up of the current one gives, becomes a lone
// backslash.
std::wstring WithSlash(std::wstring dir) {
  if (dir.empty() || dir.back() != L'\\') dir += L'\\';
  return dir;
}

// The run folder holds the log and the saved positions: the user's alone, whatever the umask.
void MakeFolder(const std::string& native) {
  // The result of making the folder is not passed on; CreateAndEnterFolder learns of a failure
  // when entering the folder throws.
  if (plat::PathExists(native)) return;
  plat::MakePrivateFolder(native);
}

// Enters the folder of that native form; `path` is the folder as the caller named it.
void EnterFolder(const std::string& native, const std::wstring& path) {
  if (path.empty() || !plat::ChangeFolder(native)) {
    qel::Throw(CQelException::kResource,
        L"ACTION: May need to resend the script -> CFileManager::SetMyCurrentDirectory error " +
            NativeForm(path));
  }
}

}  // namespace

bool PathExists(const std::wstring& path) {
  if (path.empty()) return false;
  return plat::PathExists(plat::ToNativePath(path));
}

std::wstring PathInCurrentFolder(const std::wstring& path) {
  if (plat::IsAbsoluteWindowsPath(path)) return path;
  return CFileManager::GetInstance()->GetMyCurrentDirectory() + L"\\" + path;
}

std::wstring NativeForm(const std::wstring& path) { return plat::FromUtf8(plat::ToNativePath(path)); }

CFileManager* CFileManager::GetInstance() {
  // Created on the first call and never deleted. The base folder is the current folder of that
  // moment, so a call made after a folder change would fix a different base.
  static CFileManager* instance = new CFileManager();
  return instance;
}

CFileManager::CFileManager() : m_BaseFolder(WithSlash(CurrentDirectory())) {}

std::wstring CFileManager::GetMyCurrentDirectory() const { return CurrentDirectory(); }

void CFileManager::SetMyCurrentDirectory(const std::wstring& path) {
  EnterFolder(path.empty() ? std::string() : plat::ToNativePath(path), path);
}

void CFileManager::CreateFolder(const std::wstring& path) {
  // Without a colon the path counts as relative: with the base "C:\run\", "logs" becomes
  // "C:\run\logs".
  MakeFolder(plat::ToNativePath(path.find(L':') == std::wstring::npos ? m_BaseFolder + path : path));
}

void CFileManager::CreateAndEnterFolder(const std::wstring& path) {
  const bool relative = path.find(L':') == std::wstring::npos && !plat::IsPathSeparator(path[0]);
  // A path from the root of no drive is created below the base folder but entered as it
  // stands: two folders.
  if (!relative && path.find(L':') == std::wstring::npos) {
    CreateFolder(path);
    SetMyCurrentDirectory(path);
    return;
  }
  const std::wstring full = relative ? m_BaseFolder + path : path;
  // Converted before the folder is made, the path already names it: a missing last part is
  // made as it is written, or a part that differs only in case is taken for it.
  const std::string native = plat::ToNativePath(full);
  MakeFolder(native);
  EnterFolder(native, full);
}

void CFileManager::SetProjectFolder(std::wstring folder) {
  // An empty folder leaves the earlier setting in place.
  if (folder.empty()) return;
  if (folder.back() != L'\\') folder += L'\\';
  CLogManager::GetInstance()->WriteString(L"Using Project Folder: " + NativeForm(folder), kLogUltra);
  g_projectFolder = folder;
}

// Cuts the scenario folder at its last "\scenarios", so "C:\proj\scenarios\login" gives "C:\proj";
// a project folder that was set replaces this result. The result carries no trailing backslash,
// since callers append "\images" and the like.
std::wstring CFileManager::ProjectFolder() const {
  std::wstring folder = m_CurrentScenarioFolder;
  const size_t cut = folder.rfind(L"\\scenarios");
  if (cut != std::wstring::npos && cut > 0) folder.erase(cut);
  if (!g_projectFolder.empty()) folder = g_projectFolder;
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  // Reached by a set project folder that itself points at the scenarios: "C:\proj\scenarios"
  // becomes "C:\proj", but only when an "images" folder lies beside it.
  const std::wstring ending = L"\\scenarios";
  if (folder.size() >= ending.size() &&
      folder.compare(folder.size() - ending.size(), ending.size(), ending) == 0 &&
      PathExists(folder + L"\\..\\images")) {
    folder.erase(folder.size() - ending.size());
  }
  return folder;
}

// Tries the bare name in the current folder, then the project subfolder for its extension, then
// the path as given, and throws when none exists. The path is rewritten to the place found, so
// "D:\x\Login.BMP" may come back as "C:\proj\images\login.bmp".
void CFileManager::LocateFile(std::wstring& path) {
  const std::wstring name = GetFileNameFromPath(path);
  if (PathExists(name)) {
    path = name;
    return;
  }

  const std::wstring folder = ProjectFolder();
  const std::wstring lowered = plat::ToLowerAscii(name);
  auto has = [&lowered](const wchar_t* extension) {
    const size_t at = lowered.rfind(extension);
    return at != std::wstring::npos && at > 0;
  };
  std::wstring subfolder;
  if (has(L".bmp")) {
    subfolder = L"\\images";
  } else if (has(L".csv") || has(L".xls") || has(L".xlsx")) {
    subfolder = L"\\variables";
  } else if (has(L".xml")) {
    subfolder = L"\\scenarios";
  }

  const std::wstring candidate = folder + subfolder + L"\\" + lowered;
  if (PathExists(candidate)) {
    path = candidate;
    return;
  }
  // Tested last, so a copy in the project wins over the caller's own path, which stays unchanged
  // here.
  if (PathExists(path)) return;
  // The folder as the user knows it: in native form, the current folder when no project
  // layout is known.
  const std::wstring looked = folder.empty() ? GetMyCurrentDirectory() : folder + subfolder;
  qel::ThrowAsIs(CQelException::kResource,
                          L"File not found: " + lowered + L" within the folder: " + NativeForm(looked));
}

// The caller's path is changed in place by the prefix. The previous folder is noted before
// entering, because the destructor returns to it; if entering throws, the object was never
// completed and no destructor runs.
CScopedDirectory::CScopedDirectory(std::wstring& path, bool prefix) {
  if (prefix) path = g_commandBaseFolder + path;
  CFileManager* files = CFileManager::GetInstance();
  m_previous = files->GetMyCurrentDirectory();
  if (path.empty()) return;
  files->CreateAndEnterFolder(path);
}

CScopedDirectory::~CScopedDirectory() {
  if (m_released) return;
  // An exception leaving a destructor would end the program, so a failed return is logged and the
  // error object freed here.
  try {
    CFileManager::GetInstance()->SetMyCurrentDirectory(m_previous);
  } catch (CQelException* e) {
    CLogManager::GetInstance()->WriteString(L"[ERROR]: " + e->GetErrorText(), kLogAlways);
    DeleteQelException(e);
  }
}

size_t LastPathSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::wstring GetFileNameFromPath(const std::wstring& path) {
  const size_t slash = LastPathSeparator(path);
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring GetFileBaseName(const std::wstring& path) {
  const size_t dot = path.rfind(L'.');
  return GetFileNameFromPath(dot == std::wstring::npos ? path : path.substr(0, dot));
}

// The separator is dropped: "C:\a\b.txt" gives "C:\a". A path without one comes back whole, not
// empty.
std::wstring GetFolderOfPath(const std::wstring& path) {
  const size_t slash = LastPathSeparator(path);
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring GetModuleFolder() {
  return plat::FromNativePath(plat::ToUtf8(plat::GetModuleFolderNative()));
}

std::wstring GetCurrentDirectoryWithSlash() { return WithSlash(CurrentDirectory()); }

void GetErrorMessageText(uint32_t code, std::wstring& text) {
  const std::wstring message = plat::WinErrorText(code);
  // With no message for the code the text keeps what the caller put there, which can serve as a
  // fallback.
  if (!message.empty()) text = message;
}
