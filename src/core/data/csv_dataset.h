// One CSV data set: a file read line by line by the blocks and loops of a scenario. Loading
// reads the header and only notes where each further non-empty line starts; a data line is
// parsed the first time one of its columns is read, from a block read from the file at that
// line (the block's further lines are parsed from it when they are read), and is then kept.
// The current line is chosen by the callers (NextLine, or set directly), and its columns are
// read by name; the variable manager reads them through ICsvDataset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/vars/dataset.h"

struct CsvPositionElement;

class CCsvDataset : public ICsvDataset {
 public:
  CCsvDataset() = default;
  CCsvDataset(const CCsvDataset&) = delete;
  CCsvDataset& operator=(const CCsvDataset&) = delete;

  /// Reads the file at the path (Windows-style, relative to the current directory): up to 5
  /// attempts to open it, the second at once and the others after a random back-off on the
  /// clock. Raises CQelException type 0 "Error loading the file: ..." after the fifth failure.
  /// On success the path becomes the file's full path, line 0 holds the header cells and every
  /// further non-empty line is a placeholder.
  void Load(const std::wstring& path);

  /// Moves the current line: through the order list when it is filled, else to the next line
  /// (wrapping from the last line to line 1; -1 becomes 1), or to a random data line when
  /// random is set and there is a data line.
  void NextLine();

  /// The cell of the named column (exact, case-sensitive) in the current line. False with the
  /// value untouched when no header cell has that name; true with an empty value while no line
  /// is chosen. Raises CQelException type 0 (flag 1) "Cannot find a value for variable: ..."
  /// for a current line past the end, and type 1 "No Data for Variable : ..." for a line too
  /// short for the column.
  bool GetValue(const std::wstring& column, std::wstring& value) override;

  /// The header cells (line 0); null for a data set without any line.
  const std::vector<std::wstring>* GetHeader() const override;

  /// Parses the data line at the index when it is still a placeholder: from the block read
  /// last when it lies wholly in it, else from a new block read from the file at that line.
  /// Before a block is read, a file whose size or modification time changed since it was
  /// indexed is indexed again first (the parsed lines are dropped, the header read anew): the
  /// result is true then. Raises CQelException type 0 "Cannot reload file: " + path when the file cannot
  /// be opened or read.
  bool ReloadLine(int32_t index);

  /// Appends this data set's "csvfile" element (its full path and current line) to the
  /// position file's elements.
  void WritePosition(std::vector<CsvPositionElement>& elements) const;

  /// The number of data lines (rows without the header).
  int32_t DataLineCount() const { return m_Rows.empty() ? 0 : static_cast<int32_t>(m_Rows.size()) - 1; }

  // A line as it is kept once it was read: where its bytes as read from the file (in the
  // file's encoding) lie among the kept bytes; parsed into cells when a column of it is read.
  struct KeptLine {
    int64_t offset = -1;  // -1 while the line was not read
    int64_t length = 0;
    bool empty() const { return offset < 0; }
  };
  std::vector<KeptLine> m_Rows;  // line 0 is the header
  std::wstring m_FilePath;
  int32_t m_CurrentLine = -1;
  int32_t m_Random = 0;
  std::vector<int32_t> m_OrderList;
  int32_t m_OrderIndex = 0;
  bool m_Persist = true;
  /// How many bytes are read from the wanted line on when a line must be read from the file;
  /// the lines that lie wholly in those bytes are then parsed from them, as the file was then.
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
  // Where a non-empty line lies in the file: byte offset of its first character and byte length
  // up to (not including) its line feed.
  struct LineSpan {
    int64_t offset;
    int64_t length;
  };

  // Notes where each non-empty line of the file's bytes lies and parses the header; every row
  // becomes a placeholder.
  void IndexLines(const std::string& bytes);
  void ParseSpan(std::string_view bytes, std::vector<std::wstring>& cells) const;
  // Keeps the bytes of a line that was read.
  void KeepLine(int32_t index, std::string_view bytes);
  bool CellOfCurrentLine(const std::wstring& column, size_t position, std::wstring& value) const;

  Encoding m_Encoding = Encoding::Utf8;
  std::string m_NativePath;  // of the full path, converted once at loading
  std::vector<LineSpan> m_Spans;  // one per row, the header's included
  FileStamp m_Stamp;              // of the file the spans were taken from
  // The bytes read last, from the start of a line on, and the file's stamp at that read.
  std::string m_Kept;  // the bytes of the lines read, one after the other
  std::vector<std::wstring> m_Header;
  // The cells of the line parsed last (their strings reused from line to line).
  mutable int32_t m_ParsedLine = -1;
  mutable std::vector<std::wstring> m_Parsed;
  std::string m_Block;
  int64_t m_BlockOffset = 0;
  FileStamp m_BlockStamp;
};

/// Splits one line into cells: double-quote quoting, a doubled double quote inside quotes is
/// one double quote, a comma ends a cell, CR or LF outside quotes ends the line, reading stops
/// at a NUL character. Every line gives at least one cell; cells are not trimmed.
void ParseCsvLine(const std::wstring& line, std::vector<std::wstring>& cells);

/// Destroys a data set made by the data-set manager.
void DeleteCsvDataset(CCsvDataset* dataSet);
