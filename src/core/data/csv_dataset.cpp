// The CSV data set: loading with retries, the line parser, moving and reading columns.
#include "core/data/csv_dataset.h"

#include "core/data/csv_paths.h"
#include "core/data/csv_position_file.h"
#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/safe_file.h"
#include "platform/settings.h"
#include "platform/text_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kOpenAttempts = 5;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for reading; a folder counts as a file that cannot be opened, as it does on
// the platform whose scripts we play. Another kind of file that is not a regular one (a FIFO,
// a device) would block or never end: `notRegular` then tells the caller to fail at once.
FilePtr OpenForReading(const std::wstring& path, std::string& notRegular) {
  const std::string native = plat::ToNativePath(path);
  std::string why;
  const int fd = plat::OpenRegularInput(native, why);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) {
      errno = err;
    } else if (S_ISDIR(st.st_mode)) {
      errno = EACCES;
    } else if (!S_ISREG(st.st_mode)) {
      notRegular = why;
    } else {
      errno = err;
    }
    return nullptr;
  }
  FilePtr file(fdopen(fd, "rb"));
  if (!file) close(fd);
  return file;
}

bool ReadAllFd(int fd, std::string& bytes) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

CCsvDataset::FileStamp StampOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return {static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Reads the whole file; `expected` (its size when it was opened) saves growing the text.
bool ReadAll(std::FILE* file, std::string& bytes, int64_t expected) {
  if (expected > 0) {
    bytes.resize(static_cast<size_t>(expected));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    if (bytes.size() < static_cast<size_t>(expected)) return !std::ferror(file);
  }
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  return !std::ferror(file);
}

}  // namespace

namespace {

// The line's cells into cells[first...]: the strings already there are reused, and the vector
// ends with the line's last cell.
void ParseCells(std::wstring_view line, std::vector<std::wstring>& cells, size_t first) {
  const size_t end = std::min(line.size(), line.find(L'\0'));
  size_t count = first;
  auto next = [&]() -> std::wstring& {
    if (count == cells.size()) cells.emplace_back();
    std::wstring& cell = cells[count++];
    cell.clear();
    return cell;
  };
  std::wstring* cell = &next();
  bool quoted = false;
  for (size_t i = 0; i < end; ++i) {
    const wchar_t c = line[i];
    if (quoted) {
      if (c != L'"') {
        *cell += c;
      } else if (i + 1 < end && line[i + 1] == L'"') {
        *cell += L'"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == L'"' && cell->empty()) {
      quoted = true;
    } else if (c == L',') {
      cell = &next();
    } else if (c == L'\r' || c == L'\n') {
      break;
    } else {
      *cell += c;
    }
  }
  cells.resize(count);
}

}  // namespace

void ParseCsvLine(const std::wstring& line, std::vector<std::wstring>& cells) {
  ParseCells(line, cells, cells.size());
}

void CCsvDataset::Load(const std::wstring& path) {
  m_FilePath = path;
  m_Rows.clear();
  m_Kept.clear();
  m_Header.clear();
  m_Spans.clear();
  m_ParsedLine = -1;

  FilePtr file;
  for (int attempt = 1;; ++attempt) {
    std::string notRegular;
    file = OpenForReading(path, notRegular);
    if (file) break;
    const int err = errno;
    if (!notRegular.empty()) {
      throw new CQelException(CQelException::kResource,
                              L"Error loading the file: " + path + L": " + plat::FromUtf8(notRegular),
                              0, L"");
    }
    if (attempt == kOpenAttempts) {
      throw new CQelException(
          CQelException::kResource,
          L"Error loading the file: " + CFileManager::GetInstance()->GetMyCurrentDirectory() +
              L"\\" + path + L". error details: code " + std::to_wstring(err) + L" " +
              plat::FromUtf8(std::strerror(err)),
          0, L"");
    }
    // The second attempt follows at once; then k grows with every further failure.
    const int k = attempt - 1;
    if (k > 0) plat::GetClock().SleepMs(static_cast<int64_t>(plat::Rand() % 10 + 1) * k * 1000);
  }
  m_FilePath = CsvFullPath(path);
  m_NativePath = plat::ToNativePath(m_FilePath);

  m_Stamp = StampOf(fileno(file.get()));
  std::string bytes;
  ReadAll(file.get(), bytes, m_Stamp.size);
  file.reset();
  IndexLines(bytes);
}

void CCsvDataset::IndexLines(const std::string& bytes) {
  m_Rows.clear();
  m_Kept.clear();
  m_Header.clear();
  m_Spans.clear();
  m_ParsedLine = -1;
  m_Block.clear();
  m_BlockStamp = {};
  // A byte-order mark picks UTF-8 or UTF-16LE; without one the file is UTF-8.
  size_t pos = 0;
  size_t unit = 1;
  m_Encoding = Encoding::Utf8;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    pos = 3;
  } else if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
    pos = 2;
    unit = 2;
    m_Encoding = Encoding::Utf16le;
  }

  const int64_t maxLine = plat::Settings::Instance().GetPositive(
      plat::setting::kCsvMaxLineBytes, plat::setting::kDefaultCsvMaxLineBytes);
  auto isUnit = [&](size_t at, char low) {
    return bytes[at] == low && (unit == 1 || bytes[at + 1] == '\0');
  };
  const size_t usable = bytes.size() - (bytes.size() - pos) % unit;
  if (unit == 1) {
    // One span and one row a line: room for them all at once, not grown line by line.
    size_t lines = 1;
    for (const char* at = bytes.data() + pos;
         (at = static_cast<const char*>(std::memchr(at, '\n', bytes.data() + usable - at))) != nullptr;
         ++at) {
      ++lines;
    }
    m_Spans.reserve(lines);
    m_Rows.reserve(lines);
    // Room for every line's bytes: pages are only taken as lines are read into it.
    m_Kept.reserve(bytes.size());
  }
  while (pos < usable) {
    size_t lf = pos;
    if (unit == 1) {
      const void* hit = std::memchr(bytes.data() + pos, '\n', usable - pos);
      lf = hit ? static_cast<const char*>(hit) - bytes.data() : usable;
    } else {
      while (lf < usable && !isUnit(lf, '\n')) lf += unit;
    }
    size_t length = lf - pos;
    // Text mode reads CR LF as LF.
    if (lf < usable && length >= unit && isUnit(lf - unit, '\r')) length -= unit;
    if (static_cast<int64_t>(length) > maxLine) {
      // A line is parsed whole into wide text and cells: an endless one would take memory
      // many times its size.
      throw new CQelException(CQelException::kResource,
                              L"Error loading the file: " + m_FilePath + L": line " +
                                  std::to_wstring(m_Rows.size() + 1) + L" is longer than " +
                                  std::to_wstring(maxLine) + L" bytes",
                              0, L"");
    }
    if (length > 0) {
      m_Spans.push_back({static_cast<int64_t>(pos), static_cast<int64_t>(length)});
      m_Rows.emplace_back();
      if (m_Rows.size() == 1) {
        m_Rows[0] = {0, 0};
        ParseSpan(std::string_view(bytes).substr(pos, length), m_Header);
      }
    }
    pos = lf + unit;
  }
}

void CCsvDataset::ParseSpan(std::string_view bytes, std::vector<std::wstring>& cells) const {
  ParseCells(m_Encoding == Encoding::Utf8 ? plat::FromUtf8(bytes) : plat::FromUtf16le(bytes),
             cells, 0);
}

void CCsvDataset::KeepLine(int32_t index, std::string_view bytes) {
  m_Rows[index] = {static_cast<int64_t>(m_Kept.size()), static_cast<int64_t>(bytes.size())};
  m_Kept.append(bytes);
}

bool CCsvDataset::ReloadLine(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_Rows.size() || !m_Rows[index].empty())
    return false;
  const LineSpan& wanted = m_Spans[index];
  // A line inside the block read last is parsed from it: the file was checked when the block
  // was read, and a pass over a data set then costs one read of the file per block, not an
  // open, a status and a read for every line.
  if (m_BlockStamp == m_Stamp && wanted.offset >= m_BlockOffset &&
      wanted.offset + wanted.length <= m_BlockOffset + static_cast<int64_t>(m_Block.size())) {
    const auto at = static_cast<size_t>(wanted.offset - m_BlockOffset);
    KeepLine(index, std::string_view(m_Block).substr(at, static_cast<size_t>(wanted.length)));
    return false;
  }
  std::string why;
  const int fd = plat::OpenRegularInput(m_NativePath, why);
  if (fd < 0) {
    throw new CQelException(CQelException::kResource, L"Cannot reload file: " + m_FilePath, 0,
                            L"");
  }
  // The saved offsets hold for the file as it was loaded: a file whose size or modification
  // time changed since is indexed again, and its lines are taken from what it holds now.
  const FileStamp stamp = StampOf(fd);
  if (!(stamp == m_Stamp)) {
    std::string bytes;
    if (stamp.size > 0) bytes.reserve(static_cast<size_t>(stamp.size));
    const bool read = ReadAllFd(fd, bytes);
    close(fd);
    if (!read) {
      throw new CQelException(CQelException::kResource, L"Cannot reload file: " + m_FilePath, 0,
                              L"");
    }
    m_Stamp = stamp;
    IndexLines(bytes);
    if (static_cast<size_t>(index) < m_Rows.size() && m_Rows[index].empty()) {
      const LineSpan& span = m_Spans[index];
      KeepLine(index, std::string_view(bytes).substr(static_cast<size_t>(span.offset),
                                                     static_cast<size_t>(span.length)));
    }
    return true;
  }
  // The block starts at the wanted line and holds at least all of it.
  const size_t blockBytes =
      std::max(static_cast<size_t>(wanted.length), static_cast<size_t>(m_ReadAheadBytes));
  m_Block.resize(blockBytes);
  size_t got = 0;
  while (got < m_Block.size()) {
    const ssize_t n =
        pread(fd, m_Block.data() + got, m_Block.size() - got, wanted.offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  m_Block.resize(got);
  m_BlockOffset = wanted.offset;
  m_BlockStamp = stamp;
  // A file that shrank since it was loaded leaves the line unread, as a line it no longer has.
  if (got == 0) return false;
  KeepLine(index,
           std::string_view(m_Block).substr(0, std::min(got, static_cast<size_t>(wanted.length))));
  return false;
}

void CCsvDataset::NextLine() {
  if (!m_OrderList.empty()) {
    ++m_OrderIndex;
    if (m_OrderIndex < 0 || static_cast<size_t>(m_OrderIndex) >= m_OrderList.size()) m_OrderIndex = 0;
    m_CurrentLine = m_OrderList[m_OrderIndex];
    return;
  }
  const int32_t dataLines = DataLineCount();
  // Without a data line there is nothing to draw from: random access then moves as the
  // sequential one does.
  if (m_Random != 0 && dataLines > 0) {
    m_CurrentLine = plat::Rand() % dataLines + 1;
    return;
  }
  if (m_CurrentLine == -1) {
    m_CurrentLine = 1;
    return;
  }
  ++m_CurrentLine;
  if (m_CurrentLine > dataLines) m_CurrentLine = 1;
}

const std::vector<std::wstring>* CCsvDataset::GetHeader() const {
  return m_Rows.empty() ? nullptr : &m_Header;
}

bool CCsvDataset::GetValue(const std::wstring& column, std::wstring& value) {
  // A second pass follows only when reading the line found the file changed: the header and
  // the lines are then those of the file as it is now.
  for (int pass = 0;; ++pass) {
    const std::vector<std::wstring>* header = GetHeader();
    if (!header) return false;
    const auto found = std::find(header->begin(), header->end(), column);
    if (found == header->end()) return false;
    const size_t position = static_cast<size_t>(found - header->begin());
    if (m_CurrentLine == -1) {
      value.clear();
      return true;
    }
    if (m_CurrentLine < 0 || static_cast<size_t>(m_CurrentLine) >= m_Rows.size()) {
      throw new CQelException(CQelException::kResource,
                              L"Cannot find a value for variable: %" + column +
                                  L"% in the CSV File: " + m_FilePath,
                              1, L"");
    }
    bool reindexed = false;
    try {
      reindexed = ReloadLine(m_CurrentLine);
    } catch (CQelException*) {
      throw;
    } catch (...) {
      throw new CQelException(CQelException::kExecution,
                              L"There are not enough variables in the CSV file", 0, L"");
    }
    if (reindexed && pass == 0) continue;
    return CellOfCurrentLine(column, position, value);
  }
}

bool CCsvDataset::CellOfCurrentLine(const std::wstring& column, size_t position,
                                    std::wstring& value) const {
  if (m_ParsedLine != m_CurrentLine) {
    // A line the file no longer had when it was read has no cells.
    const KeptLine& line = m_Rows[m_CurrentLine];
    if (!line.empty()) {
      ParseSpan(std::string_view(m_Kept).substr(static_cast<size_t>(line.offset),
                                                static_cast<size_t>(line.length)),
                m_Parsed);
    } else {
      m_Parsed.clear();
    }
    m_ParsedLine = m_CurrentLine;
  }
  const std::vector<std::wstring>& cells = m_Parsed;
  if (cells.size() < position + 1) {
    throw new CQelException(CQelException::kExecution,
                            L"No Data for Variable : %" + column + L"% in CSV file line: " +
                                std::to_wstring(m_CurrentLine),
                            0, L"");
  }
  value = cells[position];
  return true;
}

void CCsvDataset::WritePosition(std::vector<CsvPositionElement>& elements) const {
  CsvPositionElement& element = elements.emplace_back();
  element.name = L"csvfile";
  element.Set(L"name", m_FilePath);
  element.SetInt(L"lastlineused", m_CurrentLine);
}

void DeleteCsvDataset(CCsvDataset* dataSet) { delete dataSet; }
