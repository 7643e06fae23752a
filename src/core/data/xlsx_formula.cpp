// Formula references: a small scanner over the stored formula text that recognises the A1
// references among the other tokens and rewrites only those.
#include "core/data/xlsx_formula.h"

#include <cctype>
#include <optional>
#include <string_view>

namespace {

constexpr int64_t kMaxRows = 1048576;
constexpr int64_t kMaxCols = 16384;

// One coordinate of a reference: a column (1 = A) or a row (1 = row 1).
struct Coordinate {
  bool absolute = false;
  int64_t value = 0;
};

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' || c >= 0x80;
}

// A leading "$" marks the coordinate absolute; it is taken off the text.
Coordinate TakeAbsoluteMark(std::string_view& text) {
  Coordinate coordinate;
  if (!text.empty() && text[0] == '$') {
    coordinate.absolute = true;
    text.remove_prefix(1);
  }
  return coordinate;
}

std::optional<Coordinate> ParseColumn(std::string_view text) {
  Coordinate column = TakeAbsoluteMark(text);
  if (text.empty() || text.size() > 3) return std::nullopt;
  for (const char c : text) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
    column.value = column.value * 26 + (std::toupper(static_cast<unsigned char>(c)) - 'A' + 1);
  }
  if (column.value > kMaxCols) return std::nullopt;
  return column;
}

std::optional<Coordinate> ParseRow(std::string_view text) {
  Coordinate row = TakeAbsoluteMark(text);
  if (text.empty() || text.size() > 7) return std::nullopt;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    row.value = row.value * 10 + (c - '0');
  }
  if (row.value < 1 || row.value > kMaxRows) return std::nullopt;
  return row;
}

// "$B$7" into its column and row; false for any other token.
bool ParseCell(std::string_view text, Coordinate* column, Coordinate* row) {
  size_t split = text.empty() || text[0] != '$' ? 0 : 1;
  while (split < text.size() && std::isalpha(static_cast<unsigned char>(text[split]))) ++split;
  std::optional<Coordinate> c = ParseColumn(text.substr(0, split));
  std::optional<Coordinate> r = ParseRow(text.substr(split));
  if (!c || !r) return false;
  *column = *c;
  *row = *r;
  return true;
}

bool Shift(Coordinate* coordinate, int64_t by, int64_t limit) {
  if (coordinate->absolute) return true;
  coordinate->value += by;
  return coordinate->value >= 1 && coordinate->value <= limit;
}

std::string ColumnText(const Coordinate& column) {
  std::string letters;
  for (int64_t c = column.value; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return (column.absolute ? "$" : "") + letters;
}

std::string RowText(const Coordinate& row) {
  return (row.absolute ? "$" : "") + std::to_string(row.value);
}

// The end of a quoted run that starts at `start`: the quote character doubled inside is one.
size_t QuotedEnd(const std::string& text, size_t start) {
  const char quote = text[start];
  size_t i = start + 1;
  while (i < text.size()) {
    if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

size_t BracketEnd(const std::string& text, size_t start) {
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']' && --depth == 0) return i + 1;
  }
  return text.size();
}

size_t TokenEnd(const std::string& text, size_t start) {
  size_t i = start;
  while (i < text.size() && IsTokenChar(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

bool ShiftFormulaReferences(const std::string& formula, int32_t rows, int32_t cols,
                            std::string* out) {
  std::string result;
  size_t i = 0;
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {
      const size_t end = QuotedEnd(formula, i);
      result.append(formula, i, end - i);
      i = end;
      continue;
    }
    if (c == '[') {
      const size_t end = BracketEnd(formula, i);
      result.append(formula, i, end - i);
      i = end;
      continue;
    }
    if (!IsTokenChar(static_cast<unsigned char>(c))) {
      result += c;
      ++i;
      continue;
    }
    const size_t end = TokenEnd(formula, i);
    const std::string_view token(formula.data() + i, end - i);
    const char next = end < formula.size() ? formula[end] : '\0';
    // A function, a sheet or a table name.
    if (next == '(' || next == '!' || next == '[') {
      result.append(token);
      i = end;
      continue;
    }
    Coordinate column, row;
    if (ParseCell(token, &column, &row)) {
      if (!Shift(&column, cols, kMaxCols) || !Shift(&row, rows, kMaxRows)) return false;
      result += ColumnText(column) + RowText(row);
      i = end;
      continue;
    }
    if (next == ':') {
      const size_t secondEnd = TokenEnd(formula, end + 1);
      const std::string_view second(formula.data() + end + 1, secondEnd - end - 1);
      std::optional<Coordinate> fromCol = ParseColumn(token), toCol = ParseColumn(second);
      std::optional<Coordinate> fromRow = ParseRow(token), toRow = ParseRow(second);
      if (fromCol && toCol) {
        if (!Shift(&*fromCol, cols, kMaxCols) || !Shift(&*toCol, cols, kMaxCols)) return false;
        result += ColumnText(*fromCol) + ":" + ColumnText(*toCol);
        i = secondEnd;
        continue;
      }
      if (fromRow && toRow) {
        if (!Shift(&*fromRow, rows, kMaxRows) || !Shift(&*toRow, rows, kMaxRows)) return false;
        result += RowText(*fromRow) + ":" + RowText(*toRow);
        i = secondEnd;
        continue;
      }
    }
    result.append(token);
    i = end;
  }
  *out = std::move(result);
  return true;
}
