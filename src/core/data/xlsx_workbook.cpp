// Reading an .xlsx package into memory and patching written cells back into its sheet parts.
// Parts are matched by their relationships, names compared without regard to case as the
// package format wants; XML is parsed without network access or entity expansion and a part
// with a document type declaration is refused.
#include "core/data/xlsx_workbook.h"

#include "core/data/xls_conversion.h"
#include "core/data/xlsx_formula.h"
#include "core/base/zip_memory.h"
#include "platform/base/ascii.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>

namespace {

constexpr int32_t kMaxRows = 1048576;
constexpr int32_t kMaxCols = 16384;
constexpr double kDays1904 = 1462;  // serial 0 of the 1904 date system in the 1900 system

using XmlDocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

XmlDocPtr ParseXml(const std::string& bytes) {
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR |
                                  XML_PARSE_NOWARNING);
  if (doc != nullptr && doc->intSubset != nullptr) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return XmlDocPtr(doc, &xmlFreeDoc);
}

bool IsElement(const xmlNode* node, const char* localName) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0;
}

xmlNode* FirstChild(xmlNode* parent, const char* localName) {
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (IsElement(n, localName)) return n;
  return nullptr;
}

// The attribute of that local name, whatever its namespace.
std::string Attr(const xmlNode* node, const char* localName, bool* present = nullptr) {
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (std::strcmp(reinterpret_cast<const char*>(a->name), localName) != 0) continue;
    if (present) *present = true;
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }
  if (present) *present = false;
  return {};
}

std::string NodeText(const xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool IsHex(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Position of an "_xHHHH_" escape at i.
bool IsEscapeAt(const std::wstring& text, size_t i) {
  if (i + 7 > text.size() || text[i] != L'_' || text[i + 1] != L'x' || text[i + 6] != L'_')
    return false;
  return IsHex(text[i + 2]) && IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]);
}

// Cell texts carry characters that XML cannot hold as "_xHHHH_".
std::wstring DecodeEscapes(const std::wstring& text) {
  if (text.find(L"_x") == std::wstring::npos) return text;
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsEscapeAt(text, i)) {
      out += static_cast<wchar_t>(std::wcstol(text.substr(i + 2, 4).c_str(), nullptr, 16));
      i += 6;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::wstring EncodeEscapes(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    const bool control = c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r';
    const bool notXml = c == 0xFFFE || c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF);
    if (control || notXml || IsEscapeAt(text, i)) {
      out += fmt::format(L"_x{:04X}_", static_cast<uint32_t>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// "AB12" -> row 11, column 27; false for anything else.
bool ParseCellRef(const std::string& ref, int32_t* row, int32_t* col) {
  size_t i = 0;
  int64_t c = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  const size_t letters = i;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    c = c * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (c > kMaxCols) return false;
  }
  if (i == letters) return false;
  if (i < ref.size() && ref[i] == '$') ++i;
  int64_t r = 0;
  const size_t digits = i;
  for (; i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])); ++i) {
    r = r * 10 + (ref[i] - '0');
    if (r > kMaxRows) return false;
  }
  if (i == digits || i != ref.size() || r == 0) return false;
  *row = static_cast<int32_t>(r - 1);
  *col = static_cast<int32_t>(c - 1);
  return true;
}

std::string ColumnName(int32_t col) {
  std::string name;
  for (int64_t c = col + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), 'A' + (c - 1) % 26);
  return name;
}

std::string CellRef(int32_t row, int32_t col) {
  return ColumnName(col) + std::to_string(row + 1);
}

std::optional<double> ParseDouble(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail()) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// An ISO 8601 date-time of a cell of type "d" as a 1900-system serial.
std::optional<double> ParseIsoDate(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d) == 3) {
    const size_t t = text.find('T');
    if (t != std::string::npos) std::sscanf(text.c_str() + t + 1, "%d:%d:%lf", &h, &mi, &s);
  } else if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &mi, &s) < 2) {
    return std::nullopt;
  }
  ExcelDateParts p{y, mo, d, h, mi, static_cast<int32_t>(s),
                   static_cast<int32_t>(std::lround((s - std::floor(s)) * 1000))};
  return ExcelSerialFromDate(p);
}

// The text of a shared or inline string item: its plain text or its runs, without phonetic runs.
std::wstring StringItemText(xmlNode* item) {
  std::string text;
  for (xmlNode* n = item->children; n; n = n->next) {
    if (IsElement(n, "t")) text += NodeText(n);
    if (!IsElement(n, "r")) continue;
    for (xmlNode* t = n->children; t; t = t->next)
      if (IsElement(t, "t")) text += NodeText(t);
  }
  return DecodeEscapes(plat::FromUtf8(text));
}

// Joins a relationship target to the folder of the part that names it.
std::string ResolveTarget(const std::string& sourcePart, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::vector<std::string> parts;
  const size_t slash = sourcePart.rfind('/');
  std::string joined = (slash == std::string::npos ? "" : sourcePart.substr(0, slash + 1)) + target;
  std::stringstream in(joined);
  for (std::string piece; std::getline(in, piece, '/');) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  std::string out;
  for (const std::string& piece : parts) out += (out.empty() ? "" : "/") + piece;
  return out;
}

std::string RelsPartOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string LowerName(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Relationship {
  std::string id, type, target;
};

std::string Serialize(xmlDoc* doc) {
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &bytes, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(bytes), size);
  xmlFree(bytes);
  return out;
}

// How far one part of a package may expand: a part's declared size is not trusted, so parts
// are read as streams and refused once they pass these limits.
struct PartLimits {
  uint64_t maxBytes;
  uint64_t maxRatio;  // expanded bytes per compressed byte
};

constexpr uint64_t kDefaultMaxPartBytes = 512ull << 20;
constexpr uint64_t kDefaultMaxPartRatio = 200;
// Parts up to this size are not held to the ratio: small parts of repeated markup compress
// far better than whole sheets do.
constexpr uint64_t kRatioGrace = 1ull << 20;

uint64_t PositiveSetting(const wchar_t* name, uint64_t fallback) {
  return static_cast<uint64_t>(
      plat::Settings::Instance().GetPositive(name, static_cast<int64_t>(fallback)));
}

PartLimits ReadPartLimits() {
  return {PositiveSetting(plat::setting::kWorkbookMaxPartBytes, kDefaultMaxPartBytes),
          PositiveSetting(plat::setting::kWorkbookMaxPartRatio, kDefaultMaxPartRatio)};
}

enum class PartRead { kOk, kTooBig, kDamaged };

// Reads one part whole, stopping as soon as it passes the limits; `why` tells what went wrong.
PartRead ReadPart(zip_t* zip, zip_int64_t index, uint64_t compressed, const PartLimits& limits,
                  std::string* bytes, std::wstring* why) {
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  if (!file) {
    *why = plat::FromUtf8(zip_strerror(zip));
    return PartRead::kDamaged;
  }
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      *why = plat::FromUtf8(zip_file_strerror(file));
      zip_fclose(file);
      return PartRead::kDamaged;
    }
    if (n == 0) break;
    bytes->append(buffer.data(), static_cast<size_t>(n));
    const uint64_t size = bytes->size();
    if (size > limits.maxBytes) {
      *why = fmt::format(L" expands beyond {} bytes (setting {})", limits.maxBytes,
                         plat::setting::kWorkbookMaxPartBytes);
      zip_fclose(file);
      return PartRead::kTooBig;
    }
    if (size > kRatioGrace && size / std::max<uint64_t>(compressed, 1) > limits.maxRatio) {
      *why = fmt::format(L" expands more than {} times its compressed size (setting {})",
                         limits.maxRatio, plat::setting::kWorkbookMaxPartRatio);
      zip_fclose(file);
      return PartRead::kTooBig;
    }
  }
  zip_fclose(file);
  return PartRead::kOk;
}

}  // namespace

std::string XlsxCellRef(int32_t row, int32_t col) { return CellRef(row, col); }

// The package as loaded: every part's bytes, by name as stored, looked up without case.
struct XlsxWorkbook::Package {
  std::string nativePath;
  std::map<std::string, std::string> parts;  // lower-cased name -> bytes
  std::map<std::string, std::string> names;  // lower-cased name -> name as stored
  std::string workbookPart;

  const std::string* Part(const std::string& name) const {
    auto it = parts.find(LowerName(name));
    return it == parts.end() ? nullptr : &it->second;
  }

  std::vector<Relationship> Relationships(const std::string& sourcePart) const {
    std::vector<Relationship> out;
    const std::string* bytes = Part(RelsPartOf(sourcePart));
    if (!bytes) return out;
    XmlDocPtr doc = ParseXml(*bytes);
    if (!doc) return out;
    for (xmlNode* n = xmlDocGetRootElement(doc.get())->children; n; n = n->next) {
      if (!IsElement(n, "Relationship") || Attr(n, "TargetMode") == "External") continue;
      out.push_back({Attr(n, "Id"), Attr(n, "Type"), ResolveTarget(sourcePart, Attr(n, "Target"))});
    }
    return out;
  }
};

bool IsBuiltInDateFormat(int32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

bool IsDateFormatCode(const std::wstring& code) {
  if (plat::EqualsNoCase(code, L"General")) return false;
  // Only the first section decides (positive numbers).
  for (size_t i = 0; i < code.size(); ++i) {
    const wchar_t c = code[i];
    if (c == L';') return false;
    if (c == L'"') {
      const size_t end = code.find(L'"', i + 1);
      if (end == std::wstring::npos) return false;
      i = end;
      continue;
    }
    if (c == L'\\' || c == L'_' || c == L'*') {
      ++i;
      continue;
    }
    if (c == L'[') {
      const size_t end = code.find(L']', i + 1);
      if (end == std::wstring::npos) return false;
      const std::wstring inside = plat::ToLowerAscii(code.substr(i + 1, end - i - 1));
      const bool elapsed = !inside.empty() && inside.find_first_not_of(inside[0]) == std::wstring::npos &&
                           (inside[0] == L'h' || inside[0] == L'm' || inside[0] == L's');
      if (elapsed) return true;
      i = end;
      continue;
    }
    switch (c) {
      case L'd': case L'D': case L'm': case L'M': case L'y': case L'Y':
      case L'h': case L'H': case L's': case L'S':
        return true;
      default:
        break;
    }
  }
  return false;
}

// ---- sheet --------------------------------------------------------------------------------

const XlsxSheet::Cell* XlsxSheet::Find(int32_t row, int32_t col) const {
  auto it = m_cells.find({row, col});
  return it == m_cells.end() ? nullptr : &it->second;
}

int32_t XlsxSheet::FirstCol() const { return UsedFirstCol(m_cells); }

int32_t XlsxSheet::LastCol() const { return UsedLastCol(m_cells); }

int32_t XlsxSheet::LastRow() const { return UsedLastRow(m_cells); }

bool XlsxSheet::GetMerge(int32_t row, int32_t col, int32_t* rowFirst, int32_t* rowLast,
                         int32_t* colFirst, int32_t* colLast) const {
  for (const Merge& m : m_merges) {
    if (row < m.rowFirst || row > m.rowLast || col < m.colFirst || col > m.colLast) continue;
    *rowFirst = m.rowFirst;
    *rowLast = m.rowLast;
    *colFirst = m.colFirst;
    *colLast = m.colLast;
    return true;
  }
  return false;
}

CellKind XlsxSheet::CellType(int32_t row, int32_t col) const {
  const Cell* cell = Find(row, col);
  return cell ? cell->kind : CellKind::Empty;
}

bool XlsxSheet::IsFormula(int32_t row, int32_t col) const {
  const Cell* cell = Find(row, col);
  return cell && cell->formula;
}

bool XlsxSheet::IsDate(int32_t row, int32_t col) const {
  const Cell* cell = Find(row, col);
  return cell && cell->kind == CellKind::Number && m_book->IsDateStyle(cell->style);
}

bool XlsxSheet::ReadStr(int32_t row, int32_t col, std::wstring* text) const {
  const Cell* cell = Find(row, col);
  if (!cell) return false;
  switch (cell->kind) {
    case CellKind::String:
    case CellKind::Error:
      *text = cell->text;
      return true;
    case CellKind::Boolean:
      *text = cell->boolean ? L"TRUE" : L"FALSE";
      return true;
    case CellKind::Number:
      *text = fmt::format(L"{}", cell->number);
      return true;
    case CellKind::Empty:
    case CellKind::Blank:
      return false;
  }
  return false;
}

double XlsxSheet::ReadNum(int32_t row, int32_t col) const {
  const Cell* cell = Find(row, col);
  return cell && cell->kind == CellKind::Number ? cell->number : 0;
}

bool XlsxSheet::ReadBool(int32_t row, int32_t col) const {
  const Cell* cell = Find(row, col);
  return cell && cell->kind == CellKind::Boolean && cell->boolean;
}

WorkbookFormat* XlsxSheet::CellFormat(int32_t row, int32_t col) const {
  const Cell* cell = Find(row, col);
  return m_book->StyleFormat(cell ? cell->style : 0);
}

static int32_t StyleOf(WorkbookFormat* format) {
  auto* own = dynamic_cast<XlsxFormat*>(format);
  return own ? own->StyleIndex() : 0;
}

bool XlsxSheet::Store(int32_t row, int32_t col, Cell cell) {
  if (row < 0 || col < 0 || row >= kMaxRows || col >= kMaxCols || m_part.empty()) return false;
  if (const Cell* old = Find(row, col); old && old->formula) {
    m_droppedFormula = true;
    auto shared = m_shared.find(old->sharedIndex);
    if (shared != m_shared.end() && shared->second.row == row && shared->second.col == col)
      DetachSharedFormula(old->sharedIndex);
  }
  m_cells[{row, col}] = std::move(cell);
  m_written.insert({row, col});
  return true;
}

void XlsxSheet::DetachSharedFormula(int32_t index) {
  const SharedFormula master = m_shared.at(index);
  m_shared.erase(index);
  for (auto& [pos, cell] : m_cells) {
    if (cell.sharedIndex != index || (pos.first == master.row && pos.second == master.col))
      continue;
    cell.sharedIndex = -1;
    std::string own;
    if (ShiftFormulaReferences(master.text, pos.first - master.row, pos.second - master.col,
                               &own)) {
      cell.formulaText = std::move(own);
    } else {
      cell.formula = false;
    }
    m_written.insert(pos);
  }
}

bool XlsxSheet::WriteStr(int32_t row, int32_t col, const std::wstring& text, WorkbookFormat* format,
                         CellKind kind) {
  Cell cell;
  cell.kind = kind == CellKind::Blank ? CellKind::Blank : CellKind::String;
  if (cell.kind == CellKind::String) cell.text = text;
  cell.style = StyleOf(format);
  return Store(row, col, std::move(cell));
}

bool XlsxSheet::WriteNum(int32_t row, int32_t col, double value, WorkbookFormat* format) {
  if (!std::isfinite(value)) return false;
  Cell cell;
  cell.kind = CellKind::Number;
  cell.number = value;
  cell.style = StyleOf(format);
  return Store(row, col, std::move(cell));
}

// ---- reading ------------------------------------------------------------------------------

using XlsxSheetShared = XlsxSheet::SharedFormula;

namespace {

struct LoadState {
  std::vector<std::wstring> sharedStrings;
};

// The formula of a cell: its own text, or its part in a shared formula, whose first cell
// (the one with the text) is entered in `shared`.
void ReadFormula(xmlNode* f, int32_t row, int32_t col, XlsxSheet::Cell* cell,
                 std::map<int32_t, XlsxSheetShared>& shared) {
  cell->formula = true;
  cell->formulaText = NodeText(f);
  if (Attr(f, "t") != "shared") return;
  const std::optional<int64_t> index = ParseInt(Attr(f, "si"));
  if (!index || *index < 0 || *index > INT32_MAX) return;
  cell->sharedIndex = static_cast<int32_t>(*index);
  if (!cell->formulaText.empty()) {
    shared[cell->sharedIndex] = {row, col, cell->formulaText};
    cell->formulaText.clear();
  }
}

void ReadCell(xmlNode* c, const LoadState& state, XlsxSheet::Cell* cell) {
  const std::string type = Attr(c, "t");
  if (auto style = ParseInt(Attr(c, "s"))) cell->style = static_cast<int32_t>(*style);
  xmlNode* v = FirstChild(c, "v");
  const std::string value = v ? NodeText(v) : "";
  cell->kind = CellKind::Blank;
  if (type == "inlineStr") {
    if (xmlNode* is = FirstChild(c, "is")) {
      cell->kind = CellKind::String;
      cell->text = StringItemText(is);
    }
    return;
  }
  if (!v) return;
  if (type == "s") {
    const std::optional<int64_t> index = ParseInt(value);
    if (!index || *index < 0 || *index >= static_cast<int64_t>(state.sharedStrings.size())) return;
    cell->kind = CellKind::String;
    cell->text = state.sharedStrings[static_cast<size_t>(*index)];
  } else if (type == "str") {
    cell->kind = CellKind::String;
    cell->text = DecodeEscapes(plat::FromUtf8(value));
  } else if (type == "b") {
    cell->kind = CellKind::Boolean;
    cell->boolean = value == "1" || value == "true";
  } else if (type == "e") {
    cell->kind = CellKind::Error;
    cell->text = plat::FromUtf8(value);
  } else if (type == "d") {
    if (auto serial = ParseIsoDate(value)) {
      cell->kind = CellKind::Number;
      cell->number = *serial;
    }
  } else if (auto number = ParseDouble(value)) {
    cell->kind = CellKind::Number;
    cell->number = *number;
  }
}

void ReadSheet(xmlDoc* doc, const LoadState& state,
               std::map<std::pair<int32_t, int32_t>, XlsxSheet::Cell>& cells,
               std::vector<std::array<int32_t, 4>>& merges,
               std::map<int32_t, XlsxSheetShared>& shared) {
  xmlNode* root = xmlDocGetRootElement(doc);
  int32_t rowIndex = -1;
  for (xmlNode* row = FirstChild(FirstChild(root, "sheetData"), "row"); row; row = row->next) {
    if (!IsElement(row, "row")) continue;
    const std::optional<int64_t> r = ParseInt(Attr(row, "r"));
    rowIndex = r && *r >= 1 && *r <= kMaxRows ? static_cast<int32_t>(*r - 1) : rowIndex + 1;
    int32_t colIndex = -1;
    for (xmlNode* c = row->children; c; c = c->next) {
      if (!IsElement(c, "c")) continue;
      int32_t refRow = 0, refCol = 0;
      if (ParseCellRef(Attr(c, "r"), &refRow, &refCol)) {
        colIndex = refCol;
      } else {
        ++colIndex;
      }
      if (colIndex >= kMaxCols || rowIndex >= kMaxRows) continue;
      XlsxSheet::Cell& cell = cells[{rowIndex, colIndex}];
      cell = XlsxSheet::Cell();  // a cell named twice counts as its last element
      ReadCell(c, state, &cell);
      if (xmlNode* f = FirstChild(c, "f")) ReadFormula(f, rowIndex, colIndex, &cell, shared);
    }
  }
  for (xmlNode* m = FirstChild(FirstChild(root, "mergeCells"), "mergeCell"); m; m = m->next) {
    if (!IsElement(m, "mergeCell")) continue;
    const std::string ref = Attr(m, "ref");
    const size_t colon = ref.find(':');
    int32_t r0, c0, r1, c1;
    if (colon == std::string::npos || !ParseCellRef(ref.substr(0, colon), &r0, &c0) ||
        !ParseCellRef(ref.substr(colon + 1), &r1, &c1)) {
      continue;
    }
    merges.push_back({std::min(r0, r1), std::max(r0, r1), std::min(c0, c1), std::max(c0, c1)});
  }
}

std::vector<bool> ReadDateStyles(const std::string* bytes) {
  std::vector<bool> dates;
  if (!bytes) return dates;
  XmlDocPtr doc = ParseXml(*bytes);
  if (!doc) return dates;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  std::map<int64_t, bool> custom;
  for (xmlNode* f = FirstChild(FirstChild(root, "numFmts"), "numFmt"); f; f = f->next) {
    if (!IsElement(f, "numFmt")) continue;
    if (auto id = ParseInt(Attr(f, "numFmtId")))
      custom[*id] = IsDateFormatCode(plat::FromUtf8(Attr(f, "formatCode")));
  }
  for (xmlNode* xf = FirstChild(FirstChild(root, "cellXfs"), "xf"); xf; xf = xf->next) {
    if (!IsElement(xf, "xf")) continue;
    const int64_t id = ParseInt(Attr(xf, "numFmtId")).value_or(0);
    auto it = custom.find(id);
    dates.push_back(it != custom.end() ? it->second
                                       : IsBuiltInDateFormat(static_cast<int32_t>(id)));
  }
  return dates;
}

}  // namespace

XlsxWorkbook::XlsxWorkbook() = default;
XlsxWorkbook::~XlsxWorkbook() { DropConversion(); }

void XlsxWorkbook::DropConversion() { m_conversion.reset(); }

namespace {

// The neutral names under which the converter sees a workbook in its private folder.
constexpr const char* kConvertedPackage = "workbook.xlsx";
constexpr const char* kCopiedWorkbook = "workbook.xls";

}  // namespace

bool XlsxWorkbook::LoadBinary(const std::wstring& path, const std::string& nativePath) {
  std::string bytes, reason;
  if (!plat::ReadRegularInput(nativePath, bytes, reason, static_cast<int64_t>(ReadPartLimits().maxBytes))) {
    if (errno == EFBIG) return Fail(L"workbook " + path + L": " + plat::FromUtf8(reason), true);
    return Fail(L"cannot open workbook " + path + L": " + plat::FromUtf8(reason), false);
  }
  std::wstring why;
  if (!xls::CheckBinaryWorkbook(bytes, &why)) return Damaged(path, why);
  const auto cannotRead = [&](const std::wstring& detail) {
    return Fail(L"workbook " + path + L" is a binary .xls workbook, which cannot be read: " + detail,
                true);
  };
  auto folder = std::make_unique<xls::WorkFolder>();
  if (!folder->Make(&why)) return cannotRead(why);
  const std::string package = folder->Path() + "/" + kConvertedPackage;
  std::string converted;
  if (xls::FindConversion(bytes, &converted)) {
    if (!plat::WriteOwnedFile(package, converted, reason)) return cannotRead(plat::FromUtf8(reason));
  } else {
    const std::string copy = folder->Path() + "/" + kCopiedWorkbook;
    std::string made;
    if (!plat::WriteOwnedFile(copy, bytes, reason)) return cannotRead(plat::FromUtf8(reason));
    if (!xls::ConvertWorkbook(copy, "xlsx", folder->Path(), &made, &why)) return cannotRead(why);
    if (!plat::ReadRegularInput(made, converted, reason)) return cannotRead(plat::FromUtf8(reason));
    xls::KeepConversion(bytes, converted);
    std::remove(copy.c_str());
  }
  const bool loaded = Load(plat::FromNativePath(package));  // drops any other conversion
  m_path = path;
  if (!loaded) return false;
  m_conversion = std::move(folder);
  m_binary = true;
  return true;
}

bool XlsxWorkbook::Dirty() const {
  for (const auto& sheet : m_sheets) {
    if (!sheet->m_written.empty()) return true;
  }
  return false;
}

bool XlsxWorkbook::SaveBinary(const std::wstring& path) {
  std::wstring why;
  const auto cannotWrite = [&](const std::wstring& detail) {
    return Fail(L"workbook " + path + L" cannot be written as .xls: " + detail);
  };
  std::string reason;
  if (!plat::CheckOwnedOrMissing(plat::ToNativePath(path), reason)) {
    return cannotWrite(L"cannot write " + path + L": " + plat::FromUtf8(reason));
  }
  // The package is patched in its private folder (a book read from an .xlsx file is first
  // copied there under the neutral name), then converted into .xls beside it.
  if (!m_conversion) {
    auto folder = std::make_unique<xls::WorkFolder>();
    if (!folder->Make(&why)) return cannotWrite(why);
    if (!Save(plat::FromNativePath(folder->Path() + "/" + kConvertedPackage))) return false;
    m_conversion = std::move(folder);
  } else if (!Save(plat::FromNativePath(m_package->nativePath))) {
    return false;
  }
  m_binary = true;
  const std::string outDir = m_conversion->Path() + "/out";
  std::string made, bytes;
  std::error_code ec;
  std::filesystem::remove_all(outDir, ec);
  if (!plat::CreateOwnedFolders(outDir, reason)) return cannotWrite(plat::FromUtf8(reason));
  bool written = xls::ConvertWorkbook(m_package->nativePath, "xls", outDir, &made, &why);
  if (written && (!plat::ReadRegularInput(made, bytes, reason) ||
                  !plat::ReplaceOwnedFile(plat::ToNativePath(path), bytes, reason))) {
    why = L"cannot write " + path + L": " + plat::FromUtf8(reason);
    written = false;
  }
  std::filesystem::remove_all(outDir, ec);
  if (!written) return cannotWrite(why);
  m_path = path;
  return true;
}

bool XlsxWorkbook::Fail(std::wstring reason, bool final) {
  m_error = std::move(reason);
  m_errorFinal = final;
  return false;
}

bool XlsxWorkbook::Damaged(const std::wstring& path, const std::wstring& why) {
  return Fail(L"workbook " + path + L" is damaged or is no .xlsx workbook (" + why + L")", true);
}

void XlsxWorkbook::Reset(const std::wstring& path) {
  m_sheets.clear();
  m_dateStyles.clear();
  m_styleFormats.clear();
  m_formats.clear();
  m_package.reset();
  m_active = 0;
  m_date1904 = false;
  m_binary = false;
  m_path = path;
  DropConversion();
}

bool XlsxWorkbook::ReadXmlParts(const std::wstring& path, Package& package, bool regularFile) {
  int error = 0;
  zip_t* zip = zip_open(package.nativePath.c_str(), ZIP_RDONLY, &error);
  if (!zip) {
    // A file that is there but is no zip archive will not become one: no point in retrying.
    // The archive reader also says "no such file" for some damaged archives (a central
    // directory it cannot find); for a regular file that is there, that is damage too.
    const bool final = (error != ZIP_ER_OPEN && error != ZIP_ER_READ && error != ZIP_ER_SEEK &&
                        error != ZIP_ER_MEMORY && error != ZIP_ER_NOENT) ||
                       (error == ZIP_ER_NOENT && regularFile);
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const std::wstring why = plat::FromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    if (final) return Damaged(path, why);
    return Fail(L"cannot open workbook " + path + L": " + why, false);
  }
  std::error_code sizeError;
  const uintmax_t fileSize = std::filesystem::file_size(package.nativePath, sizeError);
  const PartLimits limits = ReadPartLimits();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, i, 0);
    if (!name || *name == '\0' || name[std::strlen(name) - 1] == '/') continue;
    const std::string lower = LowerName(name);
    // Only the XML parts are needed in memory; the rest stays in the file.
    if (!EndsWith(lower, ".xml") && !EndsWith(lower, ".rels")) continue;
    zip_stat_t st;
    uint64_t compressed = sizeError ? 0 : static_cast<uint64_t>(fileSize);
    if (zip_stat_index(zip, i, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0)
      compressed = std::min<uint64_t>(compressed, st.comp_size);
    std::string bytes;
    std::wstring why;
    const PartRead read = ReadPart(zip, i, compressed, limits, &bytes, &why);
    if (read != PartRead::kOk) {
      const std::wstring part = L"part " + plat::FromUtf8(name);
      zip_discard(zip);
      if (read == PartRead::kTooBig) return Fail(L"workbook " + path + L": " + part + why, true);
      return Damaged(path, part + L": " + why);
    }
    package.parts[lower] = std::move(bytes);
    package.names[lower] = name;
  }
  zip_discard(zip);
  return true;
}

bool XlsxWorkbook::ReadSheets(const std::wstring& path, Package& package) {
  for (const Relationship& rel : package.Relationships("")) {
    if (EndsWith(rel.type, "/officeDocument")) package.workbookPart = rel.target;
  }
  if (package.workbookPart.empty()) package.workbookPart = "xl/workbook.xml";
  const std::string* workbookBytes = package.Part(package.workbookPart);
  if (!workbookBytes) return Damaged(path, L"it has no workbook part");
  XmlDocPtr workbook = ParseXml(*workbookBytes);
  if (!workbook) return Damaged(path, L"its workbook part is not well-formed XML");

  LoadState state;
  std::map<std::string, Relationship> rels;
  for (const Relationship& rel : package.Relationships(package.workbookPart)) {
    rels[rel.id] = rel;
    if (EndsWith(rel.type, "/sharedStrings")) {
      if (const std::string* bytes = package.Part(rel.target)) {
        XmlDocPtr strings = ParseXml(*bytes);
        if (!strings) return Damaged(path, L"its shared strings are not well-formed XML");
        for (xmlNode* si = xmlDocGetRootElement(strings.get())->children; si; si = si->next)
          if (IsElement(si, "si")) state.sharedStrings.push_back(StringItemText(si));
      }
    } else if (EndsWith(rel.type, "/styles")) {
      m_dateStyles = ReadDateStyles(package.Part(rel.target));
    }
  }

  xmlNode* root = xmlDocGetRootElement(workbook.get());
  if (xmlNode* pr = FirstChild(root, "workbookPr")) {
    const std::string d1904 = Attr(pr, "date1904");
    m_date1904 = d1904 == "1" || d1904 == "true";
  }
  if (xmlNode* view = FirstChild(FirstChild(root, "bookViews"), "workbookView"))
    m_active = static_cast<int32_t>(ParseInt(Attr(view, "activeTab")).value_or(0));

  for (xmlNode* s = FirstChild(FirstChild(root, "sheets"), "sheet"); s; s = s->next) {
    if (!IsElement(s, "sheet")) continue;
    auto sheet = std::make_unique<XlsxSheet>(this, plat::FromUtf8(Attr(s, "name")));
    auto rel = rels.find(Attr(s, "id"));
    if (rel != rels.end() && EndsWith(rel->second.type, "/worksheet")) {
      const std::string* bytes = package.Part(rel->second.target);
      if (!bytes) return Damaged(path, L"its sheet " + sheet->Name() + L" is missing");
      XmlDocPtr doc = ParseXml(*bytes);
      if (!doc) return Damaged(path, L"its sheet " + sheet->Name() + L" is not well-formed XML");
      std::vector<std::array<int32_t, 4>> merges;
      ReadSheet(doc.get(), state, sheet->m_cells, merges, sheet->m_shared);
      for (const auto& m : merges) sheet->m_merges.push_back({m[0], m[1], m[2], m[3]});
      sheet->m_part = LowerName(rel->second.target);
    }
    m_sheets.push_back(std::move(sheet));
  }
  return true;
}

bool XlsxWorkbook::Load(const std::wstring& path) {
  Reset(path);
  auto package = std::make_unique<Package>();
  package->nativePath = plat::ToNativePath(path);
  // A FIFO or a device would block the archive reader or never end: refused at once.
  const plat::PathKind input = plat::StatPath(package->nativePath).kind;
  if (input == plat::PathKind::kOther) {
    return Fail(L"cannot open workbook " + path + L": not a regular file", true);
  }
  if (input == plat::PathKind::kFile && xls::IsBinaryWorkbook(package->nativePath)) {
    return LoadBinary(path, package->nativePath);
  }
  if (!ReadXmlParts(path, *package, input == plat::PathKind::kFile)) return false;
  if (!ReadSheets(path, *package)) return false;
  if (m_sheets.empty()) return Damaged(path, L"it has no sheet");
  if (m_active < 0 || m_active >= SheetCount()) m_active = 0;
  m_package = std::move(package);
  m_error.clear();
  return true;
}

Worksheet* XlsxWorkbook::GetSheet(int32_t index) {
  if (index < 0 || index >= SheetCount()) return nullptr;
  return m_sheets[index].get();
}

bool XlsxWorkbook::IsDateStyle(int32_t style) const {
  return style >= 0 && style < static_cast<int32_t>(m_dateStyles.size()) && m_dateStyles[style];
}

WorkbookFormat* XlsxWorkbook::StyleFormat(int32_t style) {
  XlsxFormat*& format = m_styleFormats[style];
  if (!format) {
    m_formats.push_back(std::make_unique<XlsxFormat>(style));
    format = m_formats.back().get();
  }
  return format;
}

WorkbookFormat* XlsxWorkbook::AddFormat(WorkbookFormat* initial) {
  m_formats.push_back(std::make_unique<XlsxFormat>(StyleOf(initial)));
  return m_formats.back().get();
}

double XlsxWorkbook::DatePack(int32_t year, int32_t month, int32_t day, int32_t hour,
                              int32_t minute, int32_t second, int32_t millisecond) {
  const double serial =
      ExcelSerialFromDate({year, month, day, hour, minute, second, millisecond});
  return m_date1904 && (year || month || day) ? serial - kDays1904 : serial;
}

bool XlsxWorkbook::DateUnpack(double serial, int32_t* year, int32_t* month, int32_t* day,
                              int32_t* hour, int32_t* minute, int32_t* second,
                              int32_t* millisecond) {
  ExcelDateParts p;
  if (m_date1904 && serial >= 0) serial += kDays1904;
  if (!ExcelDateFromSerial(serial, &p)) return false;
  *year = p.year;
  *month = p.month;
  *day = p.day;
  *hour = p.hour;
  *minute = p.minute;
  *second = p.second;
  *millisecond = p.millisecond;
  return true;
}

// ---- saving -------------------------------------------------------------------------------

namespace {

int32_t RowIndexOf(xmlNode* row, int32_t previous) {
  const std::optional<int64_t> r = ParseInt(Attr(row, "r"));
  return r && *r >= 1 && *r <= kMaxRows ? static_cast<int32_t>(*r - 1) : previous + 1;
}

void SetOrRemove(xmlNode* node, const char* name, const std::string& value) {
  if (value.empty()) {
    xmlUnsetProp(node, X(name));
  } else {
    xmlSetProp(node, X(name), X(value.c_str()));
  }
}

// Finds or makes the row element of a row index, keeping rows in order.
xmlNode* RowElement(xmlNode* sheetData, int32_t rowIndex) {
  int32_t index = -1;
  for (xmlNode* row = sheetData->children; row; row = row->next) {
    if (!IsElement(row, "row")) continue;
    index = RowIndexOf(row, index);
    xmlSetProp(row, X("r"), X(std::to_string(index + 1).c_str()));
    if (index == rowIndex) return row;
    if (index > rowIndex) {
      xmlNode* made = xmlNewDocNode(sheetData->doc, sheetData->ns, X("row"), nullptr);
      xmlSetProp(made, X("r"), X(std::to_string(rowIndex + 1).c_str()));
      return xmlAddPrevSibling(row, made);
    }
  }
  xmlNode* made = xmlNewDocNode(sheetData->doc, sheetData->ns, X("row"), nullptr);
  xmlSetProp(made, X("r"), X(std::to_string(rowIndex + 1).c_str()));
  return xmlAddChild(sheetData, made);
}

xmlNode* CellElement(xmlNode* row, int32_t rowIndex, int32_t colIndex) {
  int32_t index = -1;
  for (xmlNode* c = row->children; c; c = c->next) {
    if (!IsElement(c, "c")) continue;
    int32_t refRow = 0, refCol = 0;
    index = ParseCellRef(Attr(c, "r"), &refRow, &refCol) ? refCol : index + 1;
    xmlSetProp(c, X("r"), X(CellRef(rowIndex, index).c_str()));
    if (index == colIndex) return c;
    if (index > colIndex) {
      xmlNode* made = xmlNewDocNode(row->doc, row->ns, X("c"), nullptr);
      xmlSetProp(made, X("r"), X(CellRef(rowIndex, colIndex).c_str()));
      return xmlAddPrevSibling(c, made);
    }
  }
  xmlNode* made = xmlNewDocNode(row->doc, row->ns, X("c"), nullptr);
  xmlSetProp(made, X("r"), X(CellRef(rowIndex, colIndex).c_str()));
  return xmlAddChild(row, made);
}

void WriteCellElement(xmlNode* c, const XlsxSheet::Cell& cell) {
  while (xmlNode* child = c->children) {
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  for (const char* gone : {"t", "cm", "vm", "ph"}) xmlUnsetProp(c, X(gone));
  SetOrRemove(c, "s", cell.style > 0 ? std::to_string(cell.style) : "");
  // A formula of its own keeps its last value beside it, in the form formula results take.
  const bool formula = cell.formula && !cell.formulaText.empty();
  if (formula) xmlNewTextChild(c, c->ns, X("f"), X(cell.formulaText.c_str()));
  if (cell.kind == CellKind::Number) {
    xmlNewChild(c, c->ns, X("v"), X(fmt::format("{}", cell.number).c_str()));
  } else if (cell.kind == CellKind::Boolean) {
    xmlSetProp(c, X("t"), X("b"));
    xmlNewChild(c, c->ns, X("v"), X(cell.boolean ? "1" : "0"));
  } else if (cell.kind == CellKind::Error) {
    xmlSetProp(c, X("t"), X("e"));
    xmlNewTextChild(c, c->ns, X("v"), X(plat::ToUtf8(cell.text).c_str()));
  } else if (cell.kind == CellKind::String && formula) {
    xmlSetProp(c, X("t"), X("str"));
    xmlNewTextChild(c, c->ns, X("v"), X(plat::ToUtf8(EncodeEscapes(cell.text)).c_str()));
  } else if (cell.kind == CellKind::String) {
    xmlSetProp(c, X("t"), X("inlineStr"));
    xmlNode* is = xmlNewChild(c, c->ns, X("is"), nullptr);
    const std::string text = plat::ToUtf8(EncodeEscapes(cell.text));
    xmlNode* t = xmlNewTextChild(is, c->ns, X("t"), X(text.c_str()));
    const bool edges = !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                         std::isspace(static_cast<unsigned char>(text.back())));
    if (edges || text.find('\n') != std::string::npos) {
      xmlNs* ns = xmlSearchNsByHref(c->doc, c, X("http://www.w3.org/XML/1998/namespace"));
      xmlSetNsProp(t, ns, X("space"), X("preserve"));
    }
  }
}

}  // namespace

bool XlsxWorkbook::PatchSheets(std::map<std::string, std::string>& replaced) {
  for (const auto& sheet : m_sheets) {
    if (sheet->m_written.empty()) continue;
    const std::string* bytes = m_package->Part(sheet->m_part);
    XmlDocPtr doc = bytes ? ParseXml(*bytes) : XmlDocPtr(nullptr, &xmlFreeDoc);
    if (!doc) return Fail(L"sheet " + sheet->Name() + L" cannot be read back for saving");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* sheetData = FirstChild(root, "sheetData");
    if (!sheetData) {
      sheetData = xmlNewDocNode(doc.get(), root->ns, X("sheetData"), nullptr);
      xmlAddChild(root, sheetData);
    }
    for (const auto& [row, col] : sheet->m_written) {
      xmlNode* rowElement = RowElement(sheetData, row);
      xmlUnsetProp(rowElement, X("spans"));
      WriteCellElement(CellElement(rowElement, row, col), sheet->m_cells.at({row, col}));
    }
    if (xmlNode* dimension = FirstChild(root, "dimension"); dimension && sheet->LastRow() > 0) {
      int32_t firstRow = sheet->m_cells.begin()->first.first;
      xmlSetProp(dimension, X("ref"),
                 X((CellRef(firstRow, sheet->FirstCol()) + ":" +
                    CellRef(sheet->LastRow() - 1, sheet->LastCol() - 1)).c_str()));
    }
    replaced[m_package->names[sheet->m_part]] = Serialize(doc.get());
  }
  return true;
}

void XlsxWorkbook::DropCalculationChain(std::map<std::string, std::string>& replaced,
                                        std::vector<std::string>& removed) {
  // The calculation chain lists formula cells; one naming a cell without formula makes the
  // workbook look damaged, and the chain is rebuilt by the spreadsheet when it is missing.
  for (const Relationship& rel : m_package->Relationships(m_package->workbookPart)) {
    if (!EndsWith(rel.type, "/calcChain")) continue;
    const std::string relsPart = RelsPartOf(m_package->workbookPart);
    XmlDocPtr rels = ParseXml(*m_package->Part(relsPart));
    XmlDocPtr types = ParseXml(m_package->Part("[Content_Types].xml")
                                   ? *m_package->Part("[Content_Types].xml") : std::string());
    if (!rels || !types) break;
    for (xmlNode* n = xmlDocGetRootElement(rels.get())->children; n;) {
      xmlNode* next = n->next;
      if (IsElement(n, "Relationship") && Attr(n, "Id") == rel.id) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
      }
      n = next;
    }
    for (xmlNode* n = xmlDocGetRootElement(types.get())->children; n;) {
      xmlNode* next = n->next;
      if (IsElement(n, "Override") && LowerName(Attr(n, "PartName")) == "/" + LowerName(rel.target)) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
      }
      n = next;
    }
    replaced[m_package->names[LowerName(relsPart)]] = Serialize(rels.get());
    replaced[m_package->names["[content_types].xml"]] = Serialize(types.get());
    if (m_package->Part(rel.target)) removed.push_back(m_package->names[LowerName(rel.target)]);
  }
}

bool XlsxWorkbook::WritePatched(const std::wstring& path, const std::string& target,
                                const std::map<std::string, std::string>& replaced,
                                const std::vector<std::string>& removed) {
  // The package is patched in memory and written by the player: a temporary of mode 0600
  // beside the workbook, renamed over it, so a link planted in its place is refused and a
  // crash leaves the old workbook.
  std::string original, why;
  if (!plat::ReadRegularInput(m_package->nativePath, original, why)) {
    return Fail(L"cannot open workbook " + path + L" for writing: " + plat::FromUtf8(why));
  }
  std::string patched;
  const bool edited = EditZipInMemory(
      original,
      [&](zip_t* zip, std::string& reason) {
        for (const auto& [name, bytes] : replaced) {
          const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
          zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
          if (index < 0 || !source || zip_file_replace(zip, index, source, 0) != 0) {
            if (source) zip_source_free(source);
            reason = "cannot replace part " + name + ": " + zip_strerror(zip);
            return false;
          }
        }
        for (const std::string& name : removed) {
          const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
          if (index >= 0) zip_delete(zip, index);
        }
        return true;
      },
      patched, why);
  if (!edited || !plat::ReplaceOwnedFile(target, patched, why)) {
    return Fail(L"cannot write workbook " + path + L": " + plat::FromUtf8(why));
  }
  return true;
}

bool XlsxWorkbook::Save(const std::wstring& path) {
  if (!m_package) return Fail(L"no workbook loaded to save as " + path);
  // A binary workbook is written back as one, and so is any workbook saved under a .xls name.
  const bool binaryTarget =
      path.size() > 4 && plat::EqualsNoCase(std::wstring_view(path).substr(path.size() - 4), L".xls");
  if (binaryTarget || (m_binary && path == m_path)) {
    if (m_binary && path == m_path && !Dirty()) return true;
    return SaveBinary(path);
  }
  const std::string target = plat::ToNativePath(path);
  std::error_code ec;
  const bool samePlace = std::filesystem::equivalent(target, m_package->nativePath, ec);
  bool dirty = false;
  bool droppedFormula = false;
  for (const auto& sheet : m_sheets) {
    dirty = dirty || !sheet->m_written.empty();
    droppedFormula = droppedFormula || sheet->m_droppedFormula;
  }
  if (samePlace && !dirty) return true;
  // Saving elsewhere writes the loaded package with its changes to the new place below.
  // The new bytes of every part that changes, by stored name.
  std::map<std::string, std::string> replaced;
  std::vector<std::string> removed;
  if (!PatchSheets(replaced)) return false;
  if (droppedFormula) DropCalculationChain(replaced, removed);
  if (!WritePatched(path, target, replaced, removed)) return false;
  // The file now holds what was written: later saves start from it.
  for (auto& [name, bytes] : replaced) m_package->parts[LowerName(name)] = bytes;
  for (const std::string& name : removed) m_package->parts.erase(LowerName(name));
  m_package->nativePath = target;
  m_path = path;
  for (const auto& sheet : m_sheets) {
    sheet->m_written.clear();
    sheet->m_droppedFormula = false;
  }
  return true;
}
