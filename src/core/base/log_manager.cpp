// The log manager.
#include "core/base/log_manager.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <stdexcept>

#include "platform/base/ascii.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/system_info.h"
#include "platform/base/code_page.h"
#include "platform/base/text_codec.h"
#include "platform/base/threads.h"

std::atomic<CLogManager*> g_pLogManager{nullptr};
int CLogManager::s_logLevel = 1;
bool CLogManager::s_writeErrorReported = false;
std::vector<std::wstring> CLogManager::s_keptMarks;
std::atomic<bool> CLogManager::s_pending{false};

constinit thread_local int CLogManager::s_stepDepth
    __attribute__((tls_model("initial-exec"))) = 0;

namespace {

// The thread's id as every line shows it, asked of the system once per thread rather than once
// per line; a forked child, a new thread of its own, asks again.
thread_local unsigned long t_lineThreadId __attribute__((tls_model("initial-exec"))) = 0;

void ForgetLineThreadId() { t_lineThreadId = 0; }

unsigned long LineThreadId() {
  if (t_lineThreadId == 0) {
    static const bool registered = plat::OnForkInChild(ForgetLineThreadId);
    (void)registered;
    t_lineThreadId = plat::CurrentThreadId();
  }
  return t_lineThreadId;
}

// The text as it reaches a file opened in text mode: every LF becomes CR LF.
void AppendFileText(std::string_view utf8, std::string& out) {
  size_t from = 0;
  for (size_t lf = utf8.find('\n'); lf != std::string_view::npos; lf = utf8.find('\n', from)) {
    out.append(utf8.substr(from, lf - from)).append("\r\n");
    from = lf + 1;
  }
  out.append(utf8.substr(from));
}

void AppendTimestamp(std::string& out) {
  const plat::LocalTime t = plat::GetClock().Local();
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", t.year,
                 t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

// Appends the text in UTF-8 up to its first null character; false when it met one. `lf` is
// set when the text holds a line feed. One pass over the text: ASCII characters, most of every
// line, are written byte for byte into room made once.
bool AppendLineText(std::wstring_view text, std::string& out, bool& lf) {
  const size_t start = out.size();
  out.resize(start + text.size());
  char* bytes = out.data() + start;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (static_cast<uint32_t>(c) - 1u >= 0x7Fu) break;  // a null or non-ASCII character
    lf |= c == L'\n';
    bytes[i] = static_cast<char>(c);
  }
  out.resize(start + i);
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\0') return false;
    lf |= c == L'\n';
    plat::AppendUtf8(std::wstring_view(&text[i], 1), out);
  }
  return true;
}

// True when the parts' joined text (up to its first null character) starts with the mark.
bool StartsWithJoined(std::initializer_list<std::wstring_view> parts, std::wstring_view mark) {
  size_t matched = 0;
  for (const std::wstring_view part : parts) {
    for (const wchar_t c : part) {
      if (matched == mark.size()) return true;
      if (c == L'\0' || c != mark[matched]) return false;
      ++matched;
    }
  }
  return matched == mark.size();
}

// The parts' joined text up to its first null character, as a null-terminated text ends.
std::wstring JoinedText(std::initializer_list<std::wstring_view> parts) {
  std::wstring text;
  for (const std::wstring_view part : parts) {
    const size_t end = part.find(L'\0');
    text.append(part.substr(0, end));
    if (end != std::wstring_view::npos) break;
  }
  return text;
}

bool FileSize(const std::string& nativePath, int64_t& size) {
  const plat::PathStatus status = plat::StatPath(nativePath);
  if (status.kind == plat::PathKind::kMissing) return false;
  size = status.size;
  return true;
}

void MoveAside(const std::wstring& path) {
  const std::string from = plat::ToNativePath(path);
  const std::string to = plat::ToNativePath(path + L".old");
  std::error_code ec;
  std::filesystem::remove(to, ec);
  if (std::rename(from.c_str(), to.c_str()) == 0) return;
  // Across file systems: copy, then remove the original.
  if (std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec)) {
    std::filesystem::remove(from, ec);
  }
}

}  // namespace

CLogManager* CLogManager::CreateInstance() {
  // Threads that meet the first use together keep one manager between them: the one that
  // comes second gives its own back.
  auto* made = new CLogManager();
  CLogManager* kept = nullptr;
  if (g_pLogManager.compare_exchange_strong(kept, made, std::memory_order_acq_rel)) return made;
  delete made;
  return kept;
}

CLogManager::CLogManager() = default;

int CLogManager::LevelFromName(const std::wstring& levelName) {
  const std::wstring name = plat::ToLowerAscii(levelName);
  if (name == L"none") return 0;
  if (name == L"info") return 1;
  if (name == L"advanced" || name == L"debug") return 2;
  if (name == L"ultra") return 3;
  if (name == L"total") return 4;
  if (name == L"zoltdebug") return 5;
  return 3;
}

void CLogManager::SetLogLevel(std::wstring levelName) { s_logLevel = LevelFromName(levelName); }

void CLogManager::Init(std::wstring path, std::wstring levelName, std::wstring version) {
  SetLogLevel(std::move(levelName));
  Open(std::move(path));
  m_version = std::move(version);

  const unsigned long tid = plat::CurrentThreadId();
  const int hyphens = tid < 100 ? 71 : (tid < 1000 ? 70 : 69);
  const std::wstring first = L"\nZolt" + std::wstring(hyphens, L'-');
  const std::wstring closing = std::wstring(hyphens + 2, L'-') + L"\n";
  WriteRaw(first.c_str());
  WriteString(L"Starting: " + m_version, kLogAlways);
  WriteNarrow(std::string("Build date: ") + __DATE__, kLogAlways);
  WriteNarrow(std::string("Build time: ") + __TIME__, kLogAlways);
  WriteRaw(closing.c_str());
}

void CLogManager::Write(const wchar_t* text, int level) {
  WriteLine({std::wstring_view(text)}, level, LineKind::Stamped);
}

void CLogManager::WriteParts(Parts parts, int level) { WriteLine(parts, level, LineKind::Stamped); }

void CLogManager::WriteRaw(const wchar_t* text) {
  WriteLine({std::wstring_view(text)}, 0, LineKind::Raw);
}

void CLogManager::WriteUnechoed(const std::wstring& text, int level) {
  WriteLine({std::wstring_view(text.c_str())}, level, LineKind::Stamped, false);
}

bool CLogManager::Passes(int level, const wchar_t* text) {
  if (s_logLevel >= level) return true;
  for (const std::wstring& mark : s_keptMarks)
    if (std::wcsncmp(text, mark.c_str(), mark.size()) == 0) return true;
  return false;
}

bool CLogManager::Passes(int level, Parts parts) {
  if (s_logLevel >= level) return true;
  for (const std::wstring& mark : s_keptMarks)
    if (StartsWithJoined(parts, mark)) return true;
  return false;
}

void CLogManager::AppendHead(std::string& line) {
  const int64_t millis = plat::GetClock().UnixMillis();
  const int64_t second = millis >= 0 ? millis / 1000 : -((999 - millis) / 1000);
  if (second != m_headSecond || m_headSecondText.empty()) {
    const plat::LocalTime t = plat::ToLocalTime(second * 1000);
    m_headSecondText.clear();
    fmt::format_to(std::back_inserter(m_headSecondText), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.",
                   t.year, t.month, t.day, t.hour, t.minute, t.second);
    m_headSecond = second;
  }
  const unsigned long thread = LineThreadId();
  if (thread != m_headThread || m_headThreadText.empty()) {
    m_headThreadText.clear();
    fmt::format_to(std::back_inserter(m_headThreadText), "  {:>6}  ", thread);
    m_headThread = thread;
  }
  const int ms = static_cast<int>(millis - second * 1000);
  const char digits[3] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10)};
  line.append(m_headSecondText).append(digits, 3).append(m_headThreadText);
}

void CLogManager::WriteLabeled(const wchar_t* label, const wchar_t* text, int level) {
  if (!Passes(level, label)) return;
  Write((std::wstring(label) + text).c_str(), level);
}

void CLogManager::WriteLabeledInt(const wchar_t* label, int32_t value, int level) {
  if (!Passes(level, label)) return;
  Write((std::wstring(label) + std::to_wstring(value)).c_str(), level);
}

void CLogManager::WriteNarrow(const std::string& text, int level) {
  if (s_logLevel < level && s_keptMarks.empty()) return;
  Write(plat::FromAnsi(text).c_str(), level);
}

void CLogManager::WriteLine(Parts parts, int level, LineKind kind, bool echo) {
  if (!Passes(level, parts)) return;
  if (!m_ownFile) {
    const std::wstring forwarded = L"Component: " + m_componentName + L" --- " + JoinedText(parts);
    GetInstance()->Write(forwarded.c_str(), kLogUltra);
    return;
  }
  if (!m_open || !m_enabled) return;

  bool failed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // One text in UTF-8, made once in the file line's buffer after the line's head and followed
    // by its LF: echoed as it is and written to the file with CR LF line ends.
    std::string& line = m_fileLine;
    line.clear();
    if (m_fd >= 0) {
      if (kind == LineKind::Stamped) AppendHead(line);
      line.append(static_cast<size_t>(m_indentLevel > 0 ? m_indentLevel : 0), '\t');
    }
    const size_t head = line.size();
    bool lf = false;
    for (const std::wstring_view part : parts) {
      // The text ends at a null character, as a null-terminated one does.
      if (!AppendLineText(part, line, lf)) break;
    }
    line += '\n';
    if (echo) {
      std::fwrite(line.data() + head, 1, line.size() - head, stdout);
      // Inside a step the echo waits in standard output's buffer until the step ends.
      if (s_stepDepth == 0) {
        std::fflush(stdout);
      } else {
        s_pending.store(true, std::memory_order_relaxed);
      }
    }

    if (m_fd >= 0) {
      line.pop_back();
      if (lf) {
        const std::string utf8 = line.substr(head);
        line.resize(head);
        AppendFileText(utf8, line);
      }
      line += "\r\n";
      // One write of the whole line: it is in the file when the call returns, whatever
      // happens to the process after.
      failed = !plat::WriteAll(m_fd, line);
    }
    if (!failed && ++m_lineCounter >= 200) {
      m_lineCounter = 0;
      if (IsTooLarge(m_nativeFilePath)) {
        const std::wstring path = m_filePath;
        Close();
        Open(path);
      }
    }
  }
  if (failed) ReportWriteFailure(kind);
}

void CLogManager::FlushPending() {
  CLogManager* manager = g_pLogManager.load(std::memory_order_acquire);
  if (manager != nullptr) manager->FlushStreams();
}

void CLogManager::FlushStreams() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  s_pending.store(false, std::memory_order_relaxed);
  std::fflush(stdout);
}

void CLogManager::ReportWriteFailure(LineKind kind) {
  if (s_writeErrorReported) return;
  s_writeErrorReported = true;
  plat::GetClock().SleepMs(300);
  const wchar_t* mark = kind == LineKind::Raw ? L"(p) " : L"(n) ";
  WriteString(std::wstring(L"Error: Cannot write to the log file ") + mark + m_filePath, kLogAlways);
}

bool CLogManager::IsTooLarge(const std::string& nativePath) const {
  int64_t size = 0;
  if (m_maxFileSize <= 0 || !FileSize(nativePath, size)) return false;
  return size > m_maxFileSize;
}

void CLogManager::Open(std::wstring path) {
  if (m_maxFileSize > 0 && IsTooLarge(plat::ToNativePath(path))) MoveAside(path);
  if (m_open) Close();
  m_open = true;
  if (path.rfind(L".log") == std::wstring::npos) path = path + L"-" + MakeDatedSuffix() + L".log";
  m_filePath = path;
  // The file's own name on this system, found once: the size test after every 200th line
  // asks for that file alone, not again for each folder of its path.
  m_nativeFilePath = plat::ToNativePath(path);
  // A new file takes its time stamps afresh: the time zone may have changed since the last.
  m_headSecond = INT64_MIN;
  // A log in a shared folder must not follow a planted link or append to another user's file.
  std::string why;
  m_fd = plat::OpenOwnedForWrite(m_nativeFilePath, plat::WriteMode::kAppend, why);
  if (m_fd < 0) ReportUnopenedFile(path, why);
}

void CLogManager::ReportUnopenedFile(const std::wstring& path, const std::string& why) {
  const std::wstring text = L"Cannot initialize the log manager\nLog file: " + path;
  // Standard error is where the user of a console host sees it, with the reason.
  const std::string console = "Error: " + plat::ToUtf8(text) + "\n" + (why.empty() ? "" : why + "\n");
  std::fwrite(console.data(), 1, console.size(), stderr);
  // The person at the desktop is told in a message box without owner (a real dialog on the
  // x11 desktop, which waits for OK); a desktop that cannot start leaves standard error alone.
  try {
    plat::GetDesktop().MessageBox(text, L"Error", plat::mb::kOk | plat::mb::kIconError, 0);
  } catch (const std::exception&) {
  }
}

void CLogManager::Close() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Only a file this log opened is removed when empty, never one it refused.
  const bool hadFile = m_fd >= 0;
  if (hadFile) {
    plat::CloseDescriptor(m_fd);
    m_fd = -1;
  }
  int64_t size = 0;
  if (hadFile && !m_nativeFilePath.empty() && FileSize(m_nativeFilePath, size) && size == 0) {
    std::error_code ec;
    std::filesystem::remove(m_nativeFilePath, ec);
  }
  m_open = false;
}

std::wstring CLogManager::GetTimestamp() {
  std::string text;
  AppendTimestamp(text);
  return plat::FromUtf8(text);
}

std::wstring CLogManager::MakeDatedSuffix() {
  const plat::LocalTime t = plat::GetClock().Local();
  const int ms = t.millisecond;
  return plat::FromUtf8(fmt::format("-{:04}-{:02}-{:02}@{:02}-{:02} {:02}s-{}{}{}", t.year,
                                    t.month, t.day, t.hour, t.minute, t.second, ms % 10,
                                    (ms / 10) % 10, (ms / 100) % 10));
}

CLogManager* CLogManager::GetComponentLogger(const std::wstring& name) {
  auto it = m_componentLoggers.find(name);
  if (it != m_componentLoggers.end()) return it->second;
  auto* logger = new CLogManager();
  logger->m_ownFile = false;
  logger->m_componentName = name;
  m_componentLoggers.emplace(name, logger);
  return logger;
}
