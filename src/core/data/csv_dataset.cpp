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
// A piece of the file read and indexed at a time: small enough to stay in the cache between.
constexpr size_t kIndexPieceBytes = size_t{128} << 10;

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

// Reads up to `size` bytes at the offset, as many as the file has there; a read that fails
// ends the bytes there and sets `failed` when given.
size_t ReadAt(int fd, char* into, size_t size, int64_t offset, bool* failed = nullptr) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, into + got, size - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && failed != nullptr) *failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

CCsvDataset::FileStamp StampOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return {static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

namespace {

// Appends the characters; bytes are widened one by one. (The string's own append of a range
// builds a temporary string first.)
void AppendTo(std::wstring& cell, const wchar_t* first, const wchar_t* last) {
  cell.append(first, static_cast<size_t>(last - first));
}
void AppendTo(std::wstring& cell, const char* first, const char* last) {
  const size_t at = cell.size();
  cell.resize(at + static_cast<size_t>(last - first));
  std::copy(first, last, cell.begin() + static_cast<std::ptrdiff_t>(at));
}

// The line's cells into cells[first...]: the strings already there are reused, and the vector
// ends with the line's last cell. The characters are wide ones, or bytes of 7-bit ASCII.
template <typename Char>
void ParseCells(std::basic_string_view<Char> line, std::vector<std::wstring>& cells, size_t first) {
  const size_t end = std::min(line.size(), line.find(Char{0}));
  size_t count = first;
  auto next = [&]() -> std::wstring& {
    if (count == cells.size()) cells.emplace_back();
    std::wstring& cell = cells[count++];
    cell.clear();
    return cell;
  };
  auto isPlain = [](Char c) { return c != Char{','} && c != Char{'"'} && c != Char{'\r'} && c != Char{'\n'}; };
  std::wstring* cell = &next();
  bool quoted = false;
  // Runs of characters that are copied as they are go into the cell in one append.
  for (size_t i = 0; i < end;) {
    if (quoted) {
      size_t quote = i;
      while (quote < end && line[quote] != Char{'"'}) ++quote;
      AppendTo(*cell, line.data() + i, line.data() + quote);
      if (quote == end) break;
      if (quote + 1 < end && line[quote + 1] == Char{'"'}) {
        *cell += L'"';
        i = quote + 2;
      } else {
        quoted = false;
        i = quote + 1;
      }
      continue;
    }
    const Char c = line[i];
    if (c == Char{'"'} && cell->empty()) {
      quoted = true;
      ++i;
    } else if (c == Char{','}) {
      cell = &next();
      ++i;
    } else if (c == Char{'\r'} || c == Char{'\n'}) {
      break;
    } else {
      // A double quote inside a cell is a character of it.
      size_t run = i + 1;
      while (run < end && isPlain(line[run])) ++run;
      AppendTo(*cell, line.data() + i, line.data() + run);
      i = run;
    }
  }
  cells.resize(count);
}

}  // namespace

void ParseCsvLine(const std::wstring& line, std::vector<std::wstring>& cells) {
  ParseCells(std::wstring_view(line), cells, cells.size());
}
void CCsvDataset::Load(const std::wstring& path) {
  m_FilePath = path;
  m_LineStarts.clear();
  m_FarRows.clear();
  m_Taken.clear();
  m_Text.Reset(0);
  m_Header.clear();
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
  // A file that cannot be read to its end gives the lines read up to there.
  bool failed = false;
  IndexFile(fileno(file.get()), failed);
}

void CCsvDataset::IndexFile(int fd, bool& failed) {
  m_LineStarts.clear();
  m_FarRows.clear();
  m_Taken.clear();
  m_Header.clear();
  m_ParsedLine = -1;
  m_BlockOffset = m_BlockEnd = 0;
  m_BlockStamp = {};
  m_End = 0;

  const int64_t maxLine = plat::Settings::Instance().GetPositive(
      plat::setting::kCsvMaxLineBytes, plat::setting::kDefaultCsvMaxLineBytes);
  // The whole file, read a piece at a time; a UTF-8 file is indexed piece by piece as it is
  // read, while the piece is still in the cache, rather than in passes over the whole text.
  // One byte more than the file's size tells that it grew since.
  size_t capacity = static_cast<size_t>(std::max<int64_t>(StampOf(fd).size, 0)) + 1;
  m_Text.Reset(capacity);
  size_t got = 0;
  size_t pos = 0;   // where the line not ended yet starts
  size_t scanned = 0;  // up to where it was looked for a line feed in
  size_t unit = 0;  // 1 for UTF-8, 2 for UTF-16LE; 0 until the byte-order mark was looked for
  m_Encoding = Encoding::Utf8;
  for (bool atEnd = false; !atEnd;) {
    if (got == capacity) {
      m_Text.Grow(capacity * 2, got);
      capacity *= 2;
    }
    const size_t wanted = std::min(capacity - got, kIndexPieceBytes);
    const size_t read = ReadAt(fd, m_Text.data() + got, wanted, static_cast<int64_t>(got), &failed);
    got += read;
    atEnd = read < wanted || failed;
    if (unit == 0 && (got >= 3 || atEnd)) {
      // A byte-order mark picks UTF-8 or UTF-16LE; without one the file is UTF-8.
      const char* bytes = m_Text.data();
      unit = 1;
      if (got >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
        pos = 3;
      } else if (got >= 2 && std::memcmp(bytes, "\xFF\xFE", 2) == 0) {
        pos = 2;
        unit = 2;
        m_Encoding = Encoding::Utf16le;
      }
    }
    if (unit != 1) continue;
    const bool first = got == read;
    pos = IndexLines(pos, std::max(pos, scanned), got, unit, atEnd, maxLine);
    scanned = got;
    // Room for the line starts of a file of lines like the first ones, not grown line by line.
    if (first && !atEnd) m_LineStarts.reserve((m_LineStarts.size() + 1) * capacity / got * 9 / 8 + 16);
  }
  // A half character at the end of the file is not read.
  const size_t usable = unit == 2 ? got - (got - pos) % 2 : got;
  if (unit == 2) IndexLines(pos, pos, usable, unit, true, maxLine);
  m_End = static_cast<int64_t>(usable);
  m_Taken.assign((m_LineStarts.size() + 63) / 64, 0);
  if (!m_LineStarts.empty()) {
    m_Taken[0] = 1;
    ParseRow(0, m_Header);
  }
}

size_t CCsvDataset::IndexLines(size_t pos, size_t from, size_t end, size_t unit, bool final,
                               int64_t maxLine) {
  const char* bytes = m_Text.data();
  auto isUnit = [&](size_t at, char low) { return bytes[at] == low && (unit == 1 || bytes[at + 1] == '\0'); };
  for (; pos < end; from = pos) {
    size_t lf = from;
    if (unit == 1) {
      const void* hit = std::memchr(bytes + from, '\n', end - from);
      lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes) : end;
    } else {
      while (lf < end && !isUnit(lf, '\n')) lf += unit;
    }
    size_t length = lf - pos;
    // Text mode reads CR LF as LF.
    if (lf < end && length >= unit && isUnit(lf - unit, '\r')) length -= unit;
    // A line not ended yet is already too long when its bytes without a CR are.
    if (lf == end && !final) length = length > unit ? length - unit : 0;
    if (static_cast<int64_t>(length) > maxLine) {
      // A line is parsed whole into wide text and cells: an endless one would take memory
      // many times its size.
      throw new CQelException(CQelException::kResource,
                              L"Error loading the file: " + m_FilePath + L": line " +
                                  std::to_wstring(m_LineStarts.size() + 1) + L" is longer than " +
                                  std::to_wstring(maxLine) + L" bytes",
                              0, L"");
    }
    if (lf == end && !final) return pos;
    if (length > 0) AddRow(pos);
    pos = lf + unit;
  }
  return pos;
}

void CCsvDataset::AddRow(size_t start) {
  const auto row = static_cast<int32_t>(m_LineStarts.size());
  while ((static_cast<uint64_t>(start) >> 32) > m_FarRows.size()) m_FarRows.push_back(row);
  m_LineStarts.push_back(static_cast<uint32_t>(start));
}

size_t CCsvDataset::LineLength(const char* line, size_t available, bool& ended) const {
  size_t lf = available;
  if (m_Encoding == Encoding::Utf8) {
    const void* hit = std::memchr(line, '\n', available);
    if (hit != nullptr) lf = static_cast<size_t>(static_cast<const char*>(hit) - line);
  } else {
    for (size_t at = 0; at + 1 < available; at += 2) {
      if (line[at] == '\n' && line[at + 1] == '\0') {
        lf = at;
        break;
      }
    }
  }
  ended = lf < available;
  if (!ended) return available - available % (m_Encoding == Encoding::Utf8 ? 1 : 2);
  const size_t unit = m_Encoding == Encoding::Utf8 ? 1 : 2;
  if (lf >= unit && line[lf - unit] == '\r' && (unit == 1 || line[lf - 1] == '\0')) return lf - unit;
  return lf;
}

int64_t CCsvDataset::RowBound(int32_t index) const {
  return static_cast<size_t>(index) + 1 < m_LineStarts.size() ? LineStart(index + 1) : m_End;
}

void CCsvDataset::ParseRow(int32_t index, std::vector<std::wstring>& cells) const {
  const int64_t start = LineStart(index);
  bool ended = false;
  const char* line = m_Text.data() + start;
  const std::string_view bytes(line, LineLength(line, static_cast<size_t>(RowBound(index) - start), ended));
  if (m_Encoding == Encoding::Utf16le) return ParseCells(std::wstring_view(plat::FromUtf16le(bytes)), cells, 0);
  // Most lines are plain ASCII: their bytes are their characters, and go to the cells as
  // they are, without a wide copy of the whole line first.
  if (plat::IsAscii(bytes)) return ParseCells(bytes, cells, 0);
  ParseCells(std::wstring_view(plat::FromUtf8(bytes)), cells, 0);
}

bool CCsvDataset::TakeFromBlock(int32_t index) {
  const int64_t start = LineStart(index);
  const int64_t bound = RowBound(index);
  if (!(m_BlockStamp == m_Stamp) || start < m_BlockOffset || start >= m_BlockEnd) return false;
  bool ended = false;
  LineLength(m_Text.data() + start, static_cast<size_t>(std::min(m_BlockEnd, bound) - start), ended);
  // A line whose end is not in the block may go on past it.
  if (!ended && m_BlockEnd < bound) return false;
  m_Taken[static_cast<size_t>(index) / 64] |= uint64_t{1} << (static_cast<size_t>(index) % 64);
  return true;
}

bool CCsvDataset::ReloadLine(int32_t index) {
  if (index < 0 || index >= RowCount() || LineTaken(index)) return false;
  // A line inside the block taken last is taken at once: the file was checked when the block
  // was taken, and a pass over a data set then costs one check of the file per block, not an
  // open, a status and a read for every line.
  if (TakeFromBlock(index)) return false;
  std::string why;
  const int fd = plat::OpenRegularInput(m_NativePath, why);
  if (fd < 0) {
    throw new CQelException(CQelException::kResource, L"Cannot reload file: " + m_FilePath, 0,
                            L"");
  }
  // The text read and its line starts hold for the file as it was read: a file whose size or
  // modification time changed since is read and indexed again, and its lines are taken from
  // what it holds now.
  const FileStamp stamp = StampOf(fd);
  bool reindexed = false;
  if (!(stamp == m_Stamp)) {
    bool failed = false;
    try {
      IndexFile(fd, failed);
    } catch (...) {
      close(fd);
      throw;
    }
    // After a failed read the next line read reads the file again.
    if (failed) {
      close(fd);
      throw new CQelException(CQelException::kResource, L"Cannot reload file: " + m_FilePath, 0,
                              L"");
    }
    m_Stamp = stamp;
    reindexed = true;
  }
  close(fd);
  if (index >= RowCount() || LineTaken(index)) return reindexed;
  // The block starts at the wanted line and holds at least all of it.
  const int64_t start = LineStart(index);
  m_BlockOffset = start;
  m_BlockEnd = std::min(m_End, std::max(RowBound(index), start + std::max<int64_t>(m_ReadAheadBytes, 1)));
  m_BlockStamp = m_Stamp;
  TakeFromBlock(index);
  return reindexed;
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
  return m_LineStarts.empty() ? nullptr : &m_Header;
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
    if (m_CurrentLine < 0 || m_CurrentLine >= RowCount()) {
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
    if (LineTaken(m_CurrentLine)) {
      ParseRow(m_CurrentLine, m_Parsed);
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
