// The CSV data set: loading with retries, the line parser, moving and reading columns.
#include "core/data/csv_dataset.h"

#include "core/data/csv_paths.h"
#include "core/data/csv_position_file.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "platform/base/clock.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/random.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
    const plat::PathKind kind = plat::StatPath(native).kind;
    if (kind == plat::PathKind::kMissing) {
      errno = err;
    } else if (kind == plat::PathKind::kFolder) {
      errno = EACCES;
    } else if (kind == plat::PathKind::kOther) {
      notRegular = why;
    } else {
      errno = err;
    }
    return nullptr;
  }
  FilePtr file(fdopen(fd, "rb"));
  if (!file) plat::CloseDescriptor(fd);
  return file;
}

// Reads up to `size` bytes at the offset, as many as the file has there; a read that fails
// ends the bytes there and sets `failed` when given.
size_t ReadAt(int fd, char* into, size_t size, int64_t offset, bool* failed = nullptr) {
  size_t got = 0;
  while (got < size) {
    const long n = plat::ReadDescriptorAt(fd, into + got, size - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && failed != nullptr) *failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

CCsvDataset::FileStamp StampOf(int fd) {
  plat::PathStatus status;
  if (!plat::StatDescriptor(fd, status)) return {};
  return {status.size, status.modifiedNanos};
}

}  // namespace

namespace {

// From this length on a line is parsed with every cell sized before it is filled, and a value
// read from it is handed over instead of copied: the wide text of such a line takes four times
// its bytes, and each growth of a cell or copy of a value would take as much again.
constexpr size_t kLongLine = size_t{64} << 10;
// Non-ASCII text is decoded into a cell a piece at a time, never the whole line at once.
constexpr size_t kDecodePiece = size_t{16} << 10;
// Up to this many bytes a run of a cell is copied character by character.
constexpr size_t kShortRun = 32;

// The characters of a line, wide ones.
struct WideLine {
  std::wstring_view text;
  size_t size() const { return text.size(); }
  wchar_t operator[](size_t at) const { return text[at]; }
  void AppendTo(std::wstring& cell, size_t from, size_t to) const { cell.append(text.substr(from, to - from)); }
};

// A line of UTF-8 bytes: the bytes that delimit cells are ASCII ones, which never occur inside
// the encoding of another character, so the line is split on its bytes and each cell's bytes
// are decoded on their own.
struct Utf8Line {
  std::string_view bytes;
  size_t size() const { return bytes.size(); }
  char operator[](size_t at) const { return bytes[at]; }
  void AppendTo(std::wstring& cell, size_t from, size_t to) const {
    // Most cells are a few ASCII characters: looked at, then widened one by one into the
    // room the cell keeps from line to line.
    if (to - from <= kShortRun) {
      unsigned char seen = 0;
      for (size_t at = from; at < to; ++at) seen |= static_cast<unsigned char>(bytes[at]);
      if (seen < 0x80) {
        for (size_t at = from; at < to; ++at) cell.push_back(static_cast<unsigned char>(bytes[at]));
        return;
      }
    }
    while (from < to) {
      size_t end = std::min(to, from + kDecodePiece);
      // A piece ends before a character, not inside one (a character takes at most four bytes).
      for (int back = 0; back < 3 && end < to && end > from + 1 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80; ++back) --end;
      const std::string_view piece = bytes.substr(from, end - from);
      // ASCII bytes are their characters: widened as they are copied, in one pass that also
      // tells whether the piece holds other bytes, which the decoder then reads.
      const size_t at = cell.size();
      cell.resize(at + piece.size());
      wchar_t* out = cell.data() + at;
      unsigned char seen = 0;
      for (const char c : piece) {
        seen |= static_cast<unsigned char>(c);
        *out++ = static_cast<unsigned char>(c);
      }
      if (seen >= 0x80) {
        cell.resize(at);
        cell += plat::FromUtf8(piece);
      }
      from = end;
    }
  }
};

// A line of UTF-16LE code units (two bytes each).
struct Utf16Line {
  std::string_view bytes;
  size_t size() const { return bytes.size() / 2; }
  char16_t operator[](size_t at) const {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * at]) |
                                 (static_cast<unsigned char>(bytes[2 * at + 1]) << 8));
  }
  void AppendTo(std::wstring& cell, size_t from, size_t to) const {
    while (from < to) {
      size_t end = std::min(to, from + kDecodePiece);
      // A surrogate pair stays in one piece.
      if (end < to && end > from + 1 && (*this)[end - 1] >= 0xD800 && (*this)[end - 1] <= 0xDBFF) --end;
      cell += plat::FromUtf16le(bytes.substr(2 * from, 2 * (end - from)));
      from = end;
    }
  }
};

// Reads the cells of a line: `Sink` gets each cell started and each run of its characters (as
// positions in the line), so the same rules serve to measure the cells and to fill them. A
// sink whose Start answers false ends the reading before that cell.
template <typename Line, typename Sink>
void ScanCells(const Line& line, Sink& sink) {
  using Unit = std::decay_t<decltype(line[0])>;
  // A NUL ends the line's text: it is met where the reading gets to, so that a reading that
  // stops at a cell does not look through the rest of the line for one.
  const size_t end = line.size();
  auto isPlain = [](Unit c) {
    return c != Unit{','} && c != Unit{'"'} && c != Unit{'\r'} && c != Unit{'\n'} && c != Unit{0};
  };
  if (!sink.Start()) return;
  bool quoted = false;
  bool empty = true;  // nothing in the cell yet
  // Runs of characters that are copied as they are go into the cell in one append.
  for (size_t i = 0; i < end;) {
    if (quoted) {
      size_t quote = i;
      while (quote < end && line[quote] != Unit{'"'} && line[quote] != Unit{0}) ++quote;
      if (quote > i) sink.Run(i, quote), empty = false;
      if (quote == end || line[quote] == Unit{0}) break;
      if (quote + 1 < end && line[quote + 1] == Unit{'"'}) {
        sink.Quote();
        empty = false;
        i = quote + 2;
      } else {
        quoted = false;
        i = quote + 1;
      }
      continue;
    }
    const Unit c = line[i];
    if (c == Unit{'"'} && empty) {
      quoted = true;
      ++i;
    } else if (c == Unit{','}) {
      if (!sink.Start()) return;
      empty = true;
      ++i;
    } else if (c == Unit{'\r'} || c == Unit{'\n'} || c == Unit{0}) {
      break;
    } else {
      // A double quote inside a cell is a character of it.
      size_t run = i + 1;
      while (run < end && isPlain(line[run])) ++run;
      sink.Run(i, run);
      empty = false;
      i = run;
    }
  }
}

// The line's cells into cells[first...]: the strings already there are reused, and the vector
// ends with the line's last cell. A long line's cells are measured first, each then reserved
// once: an upper bound in characters, the line's units that go into it. With a limit, a line
// of more cells is read only up to that many: the result is then false, and the vector keeps
// its strings past the ones filled.
template <typename Line>
bool ParseCells(const Line& line, std::vector<std::wstring>& cells, size_t first,
                size_t limit = SIZE_MAX) {
  std::vector<size_t> sizes;
  if (line.size() >= kLongLine) {
    struct Measure {
      std::vector<size_t>& sizes;
      bool Start() {
        sizes.push_back(0);
        return true;
      }
      void Run(size_t from, size_t to) { sizes.back() += to - from; }
      void Quote() { ++sizes.back(); }
    } measure{sizes};
    ScanCells(line, measure);
  }
  struct Fill {
    const Line& line;
    std::vector<std::wstring>& cells;
    const std::vector<size_t>& sizes;
    size_t count;
    size_t first;
    size_t limit;
    bool cut = false;
    std::wstring* cell = nullptr;
    bool Start() {
      if (count - first == limit) {
        cut = true;
        return false;
      }
      if (count == cells.size()) cells.emplace_back();
      cell = &cells[count];
      cell->clear();
      if (!sizes.empty()) cell->reserve(sizes[count - first]);
      ++count;
      return true;
    }
    void Run(size_t from, size_t to) { line.AppendTo(*cell, from, to); }
    void Quote() { *cell += L'"'; }
  } fill{line, cells, sizes, first, first, limit};
  ScanCells(line, fill);
  if (fill.cut) return false;
  cells.resize(fill.count);
  return true;
}

// The cell at the position alone into `value`, sized once; false when the line has fewer
// cells. The other cells are passed over without being stored.
template <typename Line>
bool ParseCell(const Line& line, size_t position, std::wstring& value) {
  struct Measure {
    size_t wanted;
    size_t index = SIZE_MAX;  // the first cell started makes it 0
    size_t size = 0;
    bool Start() {
      ++index;
      return true;
    }
    void Run(size_t from, size_t to) { size += index == wanted ? to - from : 0; }
    void Quote() { size += index == wanted ? 1 : 0; }
  } measure{position};
  ScanCells(line, measure);
  if (measure.index == SIZE_MAX || measure.index < position) return false;
  value.clear();
  value.reserve(measure.size);
  struct Fill {
    const Line& line;
    std::wstring& value;
    size_t wanted;
    size_t index = SIZE_MAX;
    bool Start() {
      ++index;
      return true;
    }
    void Run(size_t from, size_t to) {
      if (index == wanted) line.AppendTo(value, from, to);
    }
    void Quote() {
      if (index == wanted) value += L'"';
    }
  } fill{line, value, position};
  ScanCells(line, fill);
  return true;
}

}  // namespace

void ParseCsvLine(const std::wstring& line, std::vector<std::wstring>& cells) {
  ParseCells(WideLine{line}, cells, cells.size());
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
      qel::Throw(CQelException::kResource,
                              L"Error loading the file: " + NativeForm(path) + L": " + plat::FromUtf8(notRegular));
    }
    if (attempt == kOpenAttempts) {
      qel::Throw(CQelException::kResource,
          L"Error loading the file: " +
              NativeForm(PathInCurrentFolder(path)) +
              L". error details: code " + std::to_wstring(err) + L" " +
              plat::FromUtf8(std::strerror(err)));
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
    WarnOfOtherSeparator();
  }
}

void CCsvDataset::WarnOfOtherSeparator() {
  // A data set's cells are separated by commas; a header of one column that holds ';' or a tab
  // was written with another separator, and every line would be read as one cell.
  if (m_WarnedOneColumn || m_Header.size() != 1) return;
  const size_t at = m_Header[0].find_first_of(L";\t");
  if (at == std::wstring::npos) return;
  m_WarnedOneColumn = true;
  Log(L"[WARNING]: CSV data set " + plat::FromUtf8(plat::ToNativePath(m_FilePath)) +
          L" has one column: its header holds " +
          (m_Header[0][at] == L';' ? L"';'" : L"a tab") +
          L", but the cells of a CSV data set are separated by commas",
      kLogAlways);
}

void CCsvDataset::WarnOfMoreCells(int32_t index) const {
  if (m_WarnedMoreCells || !LineTaken(index) || m_Header.empty()) return;
  // The cells are counted by the scan that splits them, without making them.
  struct Count {
    size_t cells = 0;
    bool Start() {
      ++cells;
      return true;
    }
    void Run(size_t, size_t) {}
    void Quote() {}
  } count;
  const std::string_view bytes = RowBytes(index);
  const size_t unit = m_Encoding == Encoding::Utf16le ? 2 : 1;
  if (unit == 2) {
    ScanCells(Utf16Line{bytes}, count);
  } else {
    ScanCells(Utf8Line{bytes}, count);
  }
  const size_t cells = count.cells;
  if (cells <= m_Header.size()) return;
  m_WarnedMoreCells = true;
  // The line of the file, blank lines counted.
  const char* text = m_Text.data();
  const auto start = static_cast<size_t>(LineStart(index));
  size_t line = 1;
  for (size_t at = 0; at + unit <= start; at += unit) {
    if (text[at] == '\n' && (unit == 1 || text[at + 1] == '\0')) ++line;
  }
  Log(fmt::format(L"[WARNING]: CSV data set {}: line {} has {} cells, its header {} columns; the "
                  L"cells past the header's are not read (a comma in a value needs quotes)",
                  plat::FromUtf8(plat::ToNativePath(m_FilePath)), line, cells, m_Header.size()),
      kLogAlways);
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
      qel::Throw(CQelException::kResource,
                              L"Error loading the file: " + NativeForm(m_FilePath) + L": line " +
                                  std::to_wstring(m_LineStarts.size() + 1) + L" is longer than " +
                                  std::to_wstring(maxLine) + L" bytes");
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

std::string_view CCsvDataset::RowBytes(int32_t index) const {
  const int64_t start = LineStart(index);
  bool ended = false;
  const char* line = m_Text.data() + start;
  return {line, LineLength(line, static_cast<size_t>(RowBound(index) - start), ended)};
}

bool CCsvDataset::ParseRowCell(int32_t index, size_t position, std::wstring& value) const {
  const std::string_view bytes = RowBytes(index);
  if (m_Encoding == Encoding::Utf16le) return ParseCell(Utf16Line{bytes}, position, value);
  return ParseCell(Utf8Line{bytes}, position, value);
}

bool CCsvDataset::ParseRow(int32_t index, std::vector<std::wstring>& cells, size_t limit) const {
  const std::string_view bytes = RowBytes(index);
  // The cells are decoded from the file's bytes as they are split, without a wide copy of
  // the whole line first.
  if (m_Encoding == Encoding::Utf16le) return ParseCells(Utf16Line{bytes}, cells, 0, limit);
  return ParseCells(Utf8Line{bytes}, cells, 0, limit);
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
    qel::Throw(CQelException::kResource, L"Cannot reload file: " + NativeForm(m_FilePath));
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
      plat::CloseDescriptor(fd);
      throw;
    }
    // After a failed read the next line read reads the file again.
    if (failed) {
      plat::CloseDescriptor(fd);
      qel::Throw(CQelException::kResource, L"Cannot reload file: " + NativeForm(m_FilePath));
    }
    m_Stamp = stamp;
    reindexed = true;
  }
  plat::CloseDescriptor(fd);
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

void CCsvDataset::GiveBackLine() {
  if (!m_OrderList.empty()) {
    m_OrderIndex = m_OrderIndex <= 0 ? static_cast<int32_t>(m_OrderList.size()) - 1 : m_OrderIndex - 1;
    return;
  }
  if (m_Random != 0 && DataLineCount() > 0) return;
  m_CurrentLine = m_CurrentLine <= 1 ? -1 : m_CurrentLine - 1;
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
      qel::ThrowAsIs(CQelException::kResource,
                              L"Cannot find a value for variable: %" + column +
                                  L"% in the CSV File: " + NativeForm(m_FilePath));
    }
    // A line taken already is read as it was taken, without a call to take it.
    bool reindexed = false;
    if (!LineTaken(m_CurrentLine)) {
      try {
        reindexed = ReloadLine(m_CurrentLine);
      } catch (CQelException*) {
        throw;
      } catch (...) {
        qel::Throw(CQelException::kExecution, L"There are not enough variables in the CSV file");
      }
    }
    if (reindexed && pass == 0) continue;
    return CellOfCurrentLine(column, position, value);
  }
}

bool CCsvDataset::CellOfCurrentLine(const std::wstring& column, size_t position,
                                    std::wstring& value) const {
  // A long line is not kept parsed: only the cell read is taken from it, straight into the
  // value, so the line costs its bytes and the one value.
  const bool longLine = LineTaken(m_CurrentLine) && RowBound(m_CurrentLine) - LineStart(m_CurrentLine) >=
                                                        static_cast<int64_t>(kLongLine);
  if (longLine) {
    if (ParseRowCell(m_CurrentLine, position, value)) return true;
    m_ParsedLine = -1;
    m_Parsed.clear();
    m_ParsedCount = 0;
  } else if (m_ParsedLine != m_CurrentLine) {
    WarnOfMoreCells(m_CurrentLine);
    // A line the file no longer had when it was read has no cells. A new line is read up to
    // the cell wanted (a condition tested line after line reads one column of each), and read
    // whole when a cell past those is wanted next.
    m_ParsedWhole = true;
    if (!LineTaken(m_CurrentLine)) {
      m_Parsed.clear();
    } else if (!ParseRow(m_CurrentLine, m_Parsed, position + 1)) {
      m_ParsedWhole = false;
    }
    m_ParsedCount = m_ParsedWhole ? m_Parsed.size() : position + 1;
    m_ParsedLine = m_CurrentLine;
  } else if (!m_ParsedWhole && position >= m_ParsedCount) {
    ParseRow(m_CurrentLine, m_Parsed);
    m_ParsedWhole = true;
    m_ParsedCount = m_Parsed.size();
  }
  const std::vector<std::wstring>& cells = m_Parsed;
  if (m_ParsedCount < position + 1) {
    qel::Throw(CQelException::kExecution,
                            L"No Data for Variable : %" + column + L"% in CSV file line: " +
                                std::to_wstring(m_CurrentLine));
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
