// One CSV data set: a file read line by line by the blocks and loops of a scenario. Loading
// reads the file once into memory, parses the header and notes where each further non-empty
// line starts; a data line is parsed the first time one of its columns is read, and is then
// kept. Lines are taken a block at a time: before the first line of a block is taken, the file
// is checked, and a file that changed since it was read is read and indexed again, so that a
// pass over the data set sees the file as it is now, block by block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/csv_memory.h"
#include "core/vars/dataset.h"

struct CsvPositionElement;

class CCsvDataset : public CsvDatasetView {
 public:
  CCsvDataset() = default;
  CCsvDataset(const CCsvDataset&) = delete;
  CCsvDataset& operator=(const CCsvDataset&) = delete;

  /// Reads the file at the path (Windows-style, relative to the current directory): up to 5
  /// attempts to open it, the second at once and the others after a random back-off on the
  /// clock. Raises CQelException type 0 "Error loading the file: ..." after the fifth failure.
  /// On success the path becomes the file's full path, line 0 holds the header cells and every
  /// further non-empty line is a row not taken yet.
  void Load(const std::wstring& path);

  /// Moves the current line: through the order list when it is filled, else to the next line
  /// (wrapping from the last line to line 1; -1 becomes 1), or to a random data line when
  /// random is set and there is a data line.
  void NextLine();
  /// Gives back the line taken last, so that the next NextLine takes it again: a line whose
  /// work was stopped before it ended is not used up. A random data set draws anew.
  void GiveBackLine();

  /// The cell of the named column (exact, case-sensitive) in the current line. False with the
  /// value untouched when no header cell has that name; true with an empty value while no line
  /// is chosen. Raises CQelException type 0 (flag 1) "Cannot find a value for variable: ..."
  /// for a current line past the end, and type 1 "No Data for Variable : ..." for a line too
  /// short for the column.
  bool GetValue(const std::wstring& column, std::wstring& value) override;

  /// The header cells (line 0); null for a data set without any line.
  const std::vector<std::wstring>* GetHeader() const override;

  /// Takes the data line at the index when it was not taken yet: from the block taken
  /// last when it lies wholly in it, else from a new block that starts at that line. Before a
  /// block is taken, a file whose size or modification time changed since it was read is read
  /// and indexed again (the lines taken are dropped, the header read anew): the result is true
  /// then. Raises CQelException type 0 "Cannot reload file: " + path when the file cannot be
  /// opened or read.
  bool ReloadLine(int32_t index);

  /// Appends this data set's "csvfile" element (its full path and current line) to the
  /// position file's elements.
  void WritePosition(std::vector<CsvPositionElement>& elements) const;

  /// The number of data lines (rows without the header).
  int32_t DataLineCount() const { return RowCount() == 0 ? 0 : RowCount() - 1; }
  /// The number of rows, the header's included.
  int32_t RowCount() const { return static_cast<int32_t>(m_LineStarts.size()); }
  /// Whether the row at the index was taken (the header always is): its bytes are then those
  /// of the file as it was when its block was taken, until the file is indexed again.
  bool LineTaken(int32_t index) const {
    return (m_Taken[static_cast<size_t>(index) / 64] >> (static_cast<size_t>(index) % 64)) & 1;
  }

  std::wstring m_FilePath;
  int32_t m_CurrentLine = -1;
  int32_t m_Random = 0;
  std::vector<int32_t> m_OrderList;
  int32_t m_OrderIndex = 0;
  bool m_Persist = true;
  /// How many bytes from the wanted line on make a block: the lines that lie wholly in them
  /// are taken from the file as it was when the block was taken.
  int32_t m_ReadAheadBytes = 1 << 16;

  // What the file looked like when its lines were indexed.
  struct FileStamp {
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp& other) const {
      return size == other.size && modifiedNs == other.modifiedNs;
    }
  };

 private:
  enum class Encoding { Utf8, Utf16le };

  // Reads the file through fd from its start and notes where each non-empty line starts; the
  // header is parsed and taken, every further row is not taken yet. A failed read ends the
  // text there and sets `failed`.
  void IndexFile(int fd, bool& failed);
  // Warns once when the header looks written with another separator than the comma.
  void WarnOfOtherSeparator();
  // Notes the rows whose bytes lie in [pos, end) of the text read: every line ended by a line
  // feed and, when `final`, the bytes after the last one; the line at pos has no line feed
  // before `from`. Returns where the line not ended yet starts.
  size_t IndexLines(size_t pos, size_t from, size_t end, size_t unit, bool final, int64_t maxLine);
  void AddRow(size_t start);
  // Where the row at the index starts in the text.
  int64_t LineStart(int32_t index) const {
    int64_t start = m_LineStarts[index];
    if (!m_FarRows.empty()) {
      const auto above = std::upper_bound(m_FarRows.begin(), m_FarRows.end(), index) - m_FarRows.begin();
      start += static_cast<int64_t>(above) << 32;
    }
    return start;
  }
  // Length in bytes of the line whose bytes start at `line`, of which `available` can be read:
  // up to its line feed (a CR before it not counted) or, when there is none, all of them.
  // `ended` tells whether a line feed was found.
  size_t LineLength(const char* line, size_t available, bool& ended) const;
  // Takes the line at the index from the block taken last when it lies wholly in it.
  bool TakeFromBlock(int32_t index);
  // Where the bytes of the row at the index can end: at the next row's start or the text's end.
  int64_t RowBound(int32_t index) const;
  // The cells of the row at the index, of a line taken; its bytes are in the file's encoding.
  // With a limit, at most that many: false when the row has more (see ParseCells).
  bool ParseRow(int32_t index, std::vector<std::wstring>& cells, size_t limit = SIZE_MAX) const;
  // The one cell at the position of that row into `value`; false when the row has fewer cells.
  bool ParseRowCell(int32_t index, size_t position, std::wstring& value) const;
  // The bytes of that row without its line end.
  std::string_view RowBytes(int32_t index) const;
  // Warns once per data set when the line read has more cells than the header has columns:
  // the cells past the header are never read (an unquoted decimal comma, "pencils,12,0,80").
  void WarnOfMoreCells(int32_t index) const;
  bool CellOfCurrentLine(const std::wstring& column, size_t position, std::wstring& value) const;

  Encoding m_Encoding = Encoding::Utf8;
  std::string m_NativePath;  // of the full path, converted once at loading
  // Where each row (the header's included) starts in the file: the low 32 bits, 4 bytes a
  // line, as a pass over a big file is bound by the memory it reads.
  std::vector<uint32_t, CsvBulkAllocator<uint32_t>> m_LineStarts;
  // For each further 4 GiB of the file, the first row that starts in it (empty below 4 GiB).
  std::vector<int32_t> m_FarRows;
  // One bit a row: set once the row was taken.
  std::vector<uint64_t> m_Taken;
  int64_t m_End = 0;     // where the text of the file ends (a half character at the end left out)
  FileStamp m_Stamp;     // of the file the line starts were taken from
  CsvBulkBytes m_Text;   // the file's bytes as read
  std::vector<std::wstring> m_Header;
  bool m_WarnedOneColumn = false;  // the one-column header warning was given
  mutable bool m_WarnedMoreCells = false;  // the warning of a line longer than the header was given
  // The cells of the line parsed last (their strings reused from line to line): the first
  // m_ParsedCount of m_Parsed, all of the line's when m_ParsedWhole.
  mutable int32_t m_ParsedLine = -1;
  mutable std::vector<std::wstring> m_Parsed;
  mutable size_t m_ParsedCount = 0;
  mutable bool m_ParsedWhole = true;
  // The block taken last: from the start of a line on, and the file's stamp when it was taken.
  int64_t m_BlockOffset = 0;
  int64_t m_BlockEnd = 0;
  FileStamp m_BlockStamp;
};

/// Splits one line into cells: double-quote quoting, a doubled double quote inside quotes is
/// one double quote, a comma ends a cell, CR or LF outside quotes ends the line, reading stops
/// at a NUL character. Every line gives at least one cell; cells are not trimmed.
void ParseCsvLine(const std::wstring& line, std::vector<std::wstring>& cells);

/// Destroys a data set made by the data-set manager.
void DeleteCsvDataset(CCsvDataset* dataSet);
