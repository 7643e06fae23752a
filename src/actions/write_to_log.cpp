// Writing a text into a file under an exclusive lock.
#include "actions/write_to_log.h"

#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/files/file_lock.h"
#include "platform/base/paths.h"
#include "platform/files/user_folders.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"

#include <filesystem>
#include <fstream>
#include <system_error>

// The range every writer locks: both 32-bit halves of its length 0x7FFFFFFF.
static constexpr uint64_t kLockLength = 0x7FFFFFFF7FFFFFFFull;

void CWriteToLog::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"filename", m_FileName, false, true);
  parser->GetAttribute(node, L"directory", m_Directory, false, true);
  parser->GetAttribute(node, L"writetype", m_WriteType, true, true);
  parser->GetChildElementText(node, L"text", m_Text, true);
  parser->GetIntAttribute(node, L"newline", m_NewLine);
  if (m_FileName.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, L"Filename parameter is empty");
  }
  if (m_WriteType.empty()) {
    qel::Throw(CQelException::kParameterNotDefined,
                            L"Writetype parameter is empty");
  }
}

std::wstring CWriteToLog::GetLogDescription() { return L"Write To File: " + NativeForm(m_FileName); }

std::wstring CWriteToLog::GetBalloonText() {
  return L"Write To File: " + GetFileNameFromPath(m_FileName);
}

// True when the file exists and can be opened for reading; a folder cannot be, as on Windows,
// so it is never removed here.
static bool CanRead(const std::string& native) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(native, error)) return false;
  std::ifstream in(native, std::ios::binary);
  return in.is_open();
}

void CWriteToLog::Execute(CPlayerContext* player) {
  CLogManager* log = CLogManager::GetInstance();
  std::wstring directory = m_Directory.empty() ? plat::GetDocumentsFolder() : m_Directory;
  if (directory.empty() || directory.back() != L'\\') directory += L'\\';
  m_FileName = directory + m_FileName;
  const bool append = m_WriteType == L"append";
  const std::string native = plat::ToNativePath(m_FileName);
  // Messages name the file as the file-system calls do.
  const std::wstring shown = plat::FromUtf8(native);
  if (!append && CanRead(native)) {
    std::error_code error;
    if (!std::filesystem::remove(native, error)) qel::Throw(CQelException::kExecution, L"Error clearing the file: " + shown);
  }

  plat::LockableFile file;
  if (!file.Open(m_FileName)) {
    log->WriteString(L"Error Code: " + std::to_wstring(file.Error()), kLogInfo);
    std::wstring text = L"Error opening/creating the file: " + shown;
    if (file.Error() == plat::winerr::kAccessDenied) text += L" (access was denied).";
    qel::Throw(CQelException::kExecution, text);
  }
  if (!file.LockRange(0, kLockLength, true)) qel::Throw(CQelException::kExecution, L"Error locking the file: " + shown);
  // A file that could not be read was not deleted above: replacing empties it here, under the
  // lock, so that no part of the old text stays behind the new one.
  if (!append) {
    if (!file.Truncate()) {
      file.UnlockRange(0, kLockLength);
      file.Close();
      qel::Throw(CQelException::kExecution, L"Error clearing the file: " + shown);
    }
  }
  // The position is taken under the lock, so writers appending together never overlap.
  // Single-byte text in the ANSI code page, as the program's other single-byte outputs: a
  // character the code page cannot hold is written as '?'.
  std::wstring text = m_NewLine != 0 ? L"\r\n" + m_Text : m_Text;
  const bool written =
      (append ? file.SeekToEnd() : file.SeekToStart()) && file.Write(plat::ToAnsi(text));
  file.UnlockRange(0, kLockLength);
  file.Close();
  if (!written) qel::Throw(CQelException::kExecution, L"Error writing to the file: " + shown);
  log->Write(L"unlock the log file and close it.", kLogUltra);
  if (GetChildCount() > 0) Play(player);
}
