// The .xlsx workbook layer: reads an Office Open XML workbook package (shared and inline
// strings, numbers, booleans, errors, the cached values of formulas, date formats, merged
// ranges, sheet names and the active sheet) and saves by patching only the cells written back
// into their sheet's XML; every other part of the package is kept byte for byte.
#pragma once

#include "core/vars/workbook.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class XlsxWorkbook;
namespace xls {
class WorkFolder;
}

/// The A1-style name of a cell: row 1, column 2 (both 0-based) gives "C2".
std::string XlsxCellRef(int32_t row, int32_t col);


/// A cell format of an .xlsx book: the index of a cell style (an entry of the styles part's
/// cell formats); 0 is the workbook's default style.
class XlsxFormat : public WorkbookFormat {
 public:
  explicit XlsxFormat(int32_t styleIndex) : m_styleIndex(styleIndex) {}
  int32_t StyleIndex() const { return m_styleIndex; }

 private:
  int32_t m_styleIndex;
};

/// One worksheet of an .xlsx book, held in memory; writes are kept until the book is saved.
class XlsxSheet : public Worksheet {
 public:
  struct Cell {
    CellKind kind = CellKind::Empty;
    std::wstring text;  // strings and error values
    double number = 0;
    bool boolean = false;
    bool formula = false;
    int32_t style = 0;
    int32_t sharedIndex = -1;  // the shared formula the cell takes part in, -1 for none
    std::string formulaText;   // the cell's own formula (UTF-8, without "="); empty when shared
  };
  // The first cell of a formula filled over a range, which holds the text the other cells of
  // the range share.
  struct SharedFormula {
    int32_t row, col;
    std::string text;
  };

  XlsxSheet(XlsxWorkbook* book, std::wstring name) : m_book(book), m_name(std::move(name)) {}

  std::wstring Name() const override { return m_name; }
  int32_t FirstCol() const override;
  int32_t LastCol() const override;
  int32_t LastRow() const override;
  bool GetMerge(int32_t row, int32_t col, int32_t* rowFirst, int32_t* rowLast, int32_t* colFirst,
                int32_t* colLast) const override;
  CellKind CellType(int32_t row, int32_t col) const override;
  bool IsFormula(int32_t row, int32_t col) const override;
  bool IsDate(int32_t row, int32_t col) const override;
  /// Strings and errors give their text, booleans "TRUE" or "FALSE", numbers their shortest
  /// decimal form; empty and blank cells give none.
  bool ReadStr(int32_t row, int32_t col, std::wstring* text) const override;
  double ReadNum(int32_t row, int32_t col) const override;
  bool ReadBool(int32_t row, int32_t col) const override;
  WorkbookFormat* CellFormat(int32_t row, int32_t col) const override;
  /// Any kind but Blank stores the text as a string cell; Blank clears the value. A formula in
  /// the cell is dropped. False for a negative row or column or one beyond the sheet's limits.
  bool WriteStr(int32_t row, int32_t col, const std::wstring& text, WorkbookFormat* format,
                CellKind kind) override;
  bool WriteNum(int32_t row, int32_t col, double value, WorkbookFormat* format) override;

 private:
  friend class XlsxWorkbook;
  struct Merge {
    int32_t rowFirst, rowLast, colFirst, colLast;
  };
  const Cell* Find(int32_t row, int32_t col) const;
  bool Store(int32_t row, int32_t col, Cell cell);
  // Before the first cell of a shared formula changes: every other cell of it gets a formula of
  // its own, moved from the shared text (or keeps only its value when the move leaves the
  // sheet), and is written back with the sheet.
  void DetachSharedFormula(int32_t index);

  XlsxWorkbook* m_book;
  std::wstring m_name;
  std::string m_part;  // the sheet's part name in the package; empty for a chart sheet
  std::map<std::pair<int32_t, int32_t>, Cell> m_cells;
  std::vector<Merge> m_merges;
  std::map<int32_t, SharedFormula> m_shared;  // by shared index
  std::set<std::pair<int32_t, int32_t>> m_written;
  bool m_droppedFormula = false;
};

/// An .xlsx workbook. Load reads the whole package; Save writes the cells written since into
/// the sheet parts of the file it loaded (copied first when saving under another path). A
/// binary .xls workbook is read and written through LibreOffice (xls_conversion.h): loaded
/// from its .xlsx conversion and, saved under its own or any .xls name, converted back.
class XlsxWorkbook : public Workbook {
 public:
  XlsxWorkbook();
  ~XlsxWorkbook() override;

  /// False when the file is no readable workbook package (the reason is in LastError).
  bool Load(const std::wstring& path) override;
  /// False when nothing was loaded or the package cannot be written (the reason is in
  /// LastError); the file is replaced whole or left as it was.
  bool Save(const std::wstring& path) override;
  int32_t SheetCount() const override { return static_cast<int32_t>(m_sheets.size()); }
  Worksheet* GetSheet(int32_t index) override;
  int32_t ActiveSheet() const override { return m_active; }
  WorkbookFormat* AddFormat(WorkbookFormat* initial = nullptr) override;
  double DatePack(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second, int32_t millisecond) override;
  bool DateUnpack(double serial, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                  int32_t* minute, int32_t* second, int32_t* millisecond) override;

  std::wstring LastError() const override { return m_error; }
  bool FailureIsFinal() const override { return m_errorFinal; }

 private:
  friend class XlsxSheet;
  struct Package;
  bool Fail(std::wstring reason, bool final = false);
  bool Damaged(const std::wstring& path, const std::wstring& why);
  // The phases of Load: the state of the last load dropped, the package's XML parts read
  // into memory (a regular file that is no archive is damaged), then the workbook part and
  // its sheets.
  void Reset(const std::wstring& path);
  bool ReadXmlParts(const std::wstring& path, Package& package, bool regularFile);
  bool ReadSheets(const std::wstring& path, Package& package);
  // The phases of Save: the new bytes of the sheet parts written to, the calculation chain
  // dropped once a formula cell lost its formula, then the patched package written at path.
  bool PatchSheets(std::map<std::string, std::string>& replaced);
  void DropCalculationChain(std::map<std::string, std::string>& replaced,
                            std::vector<std::string>& removed);
  bool WritePatched(const std::wstring& path, const std::string& target,
                    const std::map<std::string, std::string>& replaced,
                    const std::vector<std::string>& removed);
  bool IsDateStyle(int32_t style) const;
  WorkbookFormat* StyleFormat(int32_t style);
  /// A binary .xls file: read as the .xlsx road reads (a regular file within the part limit),
  /// refused when it is no whole binary workbook, copied under a neutral name into a private
  /// folder and converted there (or taken from a recent conversion of the same bytes) into the
  /// .xlsx package that is then loaded; m_path stays the .xls path.
  bool LoadBinary(const std::wstring& path, const std::string& nativePath);
  /// Patches the package in its private folder, converts it into .xls there and writes that
  /// into the file at path as every output is written (a private temporary renamed over it).
  bool SaveBinary(const std::wstring& path);
  /// Removes the folder of a converted workbook.
  void DropConversion();
  /// Whether a cell was written since the load.
  bool Dirty() const;

  std::unique_ptr<Package> m_package;
  std::vector<std::unique_ptr<XlsxSheet>> m_sheets;
  std::vector<bool> m_dateStyles;  // by cell style index
  std::map<int32_t, XlsxFormat*> m_styleFormats;
  std::vector<std::unique_ptr<XlsxFormat>> m_formats;
  std::wstring m_path;
  std::wstring m_error;
  bool m_errorFinal = false;
  int32_t m_active = 0;
  bool m_date1904 = false;
  bool m_binary = false;           // loaded from a binary .xls file
  std::unique_ptr<xls::WorkFolder> m_conversion;  // holds the package of a binary file
};

/// True when a number format code shows a date or a time (its d, m, y, h or s outside quoted
/// text, escapes and colour or condition brackets; elapsed-time brackets such as [h] count).
bool IsDateFormatCode(const std::wstring& code);
/// True for the built-in number formats that show dates or times.
bool IsBuiltInDateFormat(int32_t id);
