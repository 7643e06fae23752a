// Moving the cell references of a stored workbook formula, as filling it down or right does.
// A workbook keeps a formula filled over a range once, in the range's first cell, and the
// other cells share it; a cell that has to stand alone gets its own copy, moved by this.
#pragma once

#include <cstdint>
#include <string>

/// Moves the relative references of a formula in A1 style, as a workbook part stores it
/// (UTF-8, without the leading "="), by a number of rows and columns: cells, cell ranges,
/// whole columns (A:C) and whole rows (2:5), also after a sheet name. A part marked with "$"
/// stays; quoted texts, quoted sheet names, bracketed table and workbook references, names and
/// function names are kept as they are. False when a moved reference would leave the sheet.
bool ShiftFormulaReferences(const std::string& formula, int32_t rows, int32_t cols,
                            std::string* out);
