// The one log of the process, and the named component loggers that forward into it.
// A line is the local time stamp with milliseconds, the thread id right-aligned in six
// characters, one tab per indent level and the text, in UTF-8 with CR LF; every written message
// is echoed to standard output. Each line reaches the file in one write as it is written, so
// the log holds the step that is running and a killed run loses none of its lines; the echo of
// a line written inside a step (StepScope) waits in standard output's buffer until the step
// ends. The file is moved aside to ".old" when it grows past its maximum size (tested when it
// is opened and every 200 lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CLogManager;
// The process-wide manager; null until the first CLogManager::GetInstance.
extern std::atomic<CLogManager*> g_pLogManager;

class CLogManager {
 public:
  // The current level: a message of level L is written when L is at most this value.
  static int s_logLevel;

  // The process-wide manager, created on first use and never freed.
  static CLogManager* GetInstance() {
    CLogManager* manager = g_pLogManager.load(std::memory_order_acquire);
    return manager != nullptr ? manager : CreateInstance();
  }

  CLogManager();
  CLogManager(const CLogManager&) = delete;
  CLogManager& operator=(const CLogManager&) = delete;

  // Sets the level, opens the file and writes the start banner.
  void Init(std::wstring path, std::wstring levelName, std::wstring version);
  void SetMaxFileSize(int32_t bytes) { m_maxFileSize = bytes; }
  void SetLogFolder(std::wstring folder) { m_logFolder = std::move(folder); }
  std::wstring GetLogFolder() const { return m_logFolder; }
  static void SetLogLevel(std::wstring levelName);
  // The level a level name stands for ("none" 0 ... "zoltdebug" 5; anything else 3).
  static int LevelFromName(const std::wstring& levelName);
  // True when a message of the level would be written: callers on hot paths test it before
  // building the message's text. A marked line (below) may be written even when this is false;
  // no error or warning is built behind this test.
  static bool WillWrite(int level) { return s_logLevel >= level; }
  // Lines whose text starts with one of the marks (such as "[ERROR]" and "[WARNING]") are
  // written whatever their level, so that a quiet log still keeps its errors and warnings.
  // None by default; set before the first line is written.
  static void KeepMarkedLines(std::vector<std::wstring> marks) { s_keptMarks = std::move(marks); }

  void Write(const wchar_t* text, int level);
  void WriteString(const std::wstring& text, int level) { Write(text.c_str(), level); }
  // Writes one line whose text is the parts one after the other, as Write writes their joined
  // text (which ends at a null character), without the joined copy: for the lines of every
  // step, made of fixed texts, numbers and the step's description.
  void WriteParts(std::initializer_list<std::wstring_view> parts, int level);
  // Writes the line to the file only, without the echo on standard output: for a message the
  // caller shows on standard error itself, so that a terminal shows it once.
  void WriteUnechoed(const std::wstring& text, int level);
  void WriteLabeled(const wchar_t* label, const wchar_t* text, int level);
  void WriteLabeledInt(const wchar_t* label, int32_t value, int level);
  // Text in the ANSI code page.
  void WriteNarrow(const std::string& text, int level);
  // Writes the text without time stamp and thread id (at every level).
  void WriteRaw(const wchar_t* text);

  // Writes the echoed lines waiting in standard output's buffer; does nothing (and takes no
  // lock) when no line was echoed since the last flush.
  static void Flush() {
    if (s_pending.load(std::memory_order_relaxed)) FlushPending();
  }

  // While one lives, the thread is inside a step: the echo of its lines is buffered, and
  // flushed when it ends.
  class StepScope {
   public:
    StepScope() { ++s_stepDepth; }
    ~StepScope() {
      --s_stepDepth;
      Flush();
    }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;
  };

  void Open(std::wstring path);
  void Close();
  bool IsOpen() const { return m_open; }
  std::wstring GetFilePath() const { return m_filePath; }

  // The local time as the log writes it: 2022-12-12 06:22:42.007.
  static std::wstring GetTimestamp();
  // "-yyyy-MM-dd@HH-mm sss-" followed by the milliseconds' digits in reverse order.
  static std::wstring MakeDatedSuffix();

  CLogManager* GetComponentLogger(const std::wstring& name);

  // Nothing in the player changes the indent; tests and hosts may.
  void SetIndentLevel(int level) { m_indentLevel = level; }

 private:
  /// The file of the path cannot be opened: "Cannot initialize the log manager\nLog file: "
  /// and the path, in a message box of the desktop titled "Error" and on standard error
  /// (there with the reason).
  static void ReportUnopenedFile(const std::wstring& path, const std::string& why);
  enum class LineKind { Stamped, Raw };
  using Parts = std::initializer_list<std::wstring_view>;
  void WriteLine(Parts parts, int level, LineKind kind, bool echo = true);
  // True when a line of the level and text is written: its level passes, or it is marked.
  static bool Passes(int level, const wchar_t* text);
  static bool Passes(int level, Parts parts);
  // The time stamp, the thread id's field and their blanks at the start of a stamped line.
  void AppendHead(std::string& line);
  // True when the file at the native path has grown past the maximum size.
  bool IsTooLarge(const std::string& nativePath) const;
  void ReportWriteFailure(LineKind kind);
  // Flushes standard output under the lock.
  void FlushStreams();

  int32_t m_enabled = 1;
  std::recursive_mutex m_lock;
  bool m_open = false;
  int m_fd = -1;  // the log file, opened for appending; -1 when it could not be opened
  std::string m_fileLine;  // kept to spare an allocation per line
  // A line's head is made from the time stamp of its second and the thread's id field, each
  // kept while it stays the same: lines come many to a second, from few threads.
  int64_t m_headSecond = INT64_MIN;  // the Unix second of m_headSecondText
  std::string m_headSecondText;      // "2022-12-12 06:22:42."
  unsigned long m_headThread = 0;    // the thread of m_headThreadText
  std::string m_headThreadText;      // "  " + the id right-aligned in six characters + "  "
  std::wstring m_filePath;
  std::string m_nativeFilePath;  // m_filePath as the system names it
  int32_t m_indentLevel = 0;
  int32_t m_lineCounter = 0;
  std::wstring m_logFolder;
  std::wstring m_version;
  bool m_ownFile = true;
  std::map<std::wstring, CLogManager*> m_componentLoggers;
  std::wstring m_componentName;
  int32_t m_maxFileSize = 1000000;
  static CLogManager* CreateInstance();
  static bool s_writeErrorReported;
  static std::vector<std::wstring> s_keptMarks;
  // Echoed lines wait in standard output's buffer.
  static std::atomic<bool> s_pending;
  static void FlushPending();
  // How many steps the thread is inside; its echo is flushed at once outside every step.
  // Initial-exec keeps the counter in the static TLS block even when the library is loaded
  // with dlopen (libossivar): a lazily allocated TLS block there crashed the leak checker's
  // stop-the-world pass at exit.
  static constinit thread_local int s_stepDepth __attribute__((tls_model("initial-exec")));
};


// The levels of a message, as the level names of the settings call them: a message is written
// when its level is at most the log's level. The bare numbers 0 to 5 stand for the same.
enum LogLevel : int {
  kLogAlways = 0,  // "none": written at every level
  kLogInfo = 1,
  kLogDebug = 2,   // "advanced", "debug"
  kLogUltra = 3,
  kLogTotal = 4,
  kLogZoltDebug = 5,
};

// Writes one message of the level to the process's log: the one log call of every room.
inline void Log(const std::wstring& text, int level) {
  CLogManager::GetInstance()->WriteString(text, level);
}
