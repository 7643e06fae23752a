// What the OCR actions share: the area shifted by the anchor or the cursor, the OCR request
// and the engine update that fails the step, and small text helpers.
#pragma once

#include <cstdint>
#include <string>

class CPlayerContext;

/// A screen area with inclusive ends.
struct OcrArea {
  int32_t xStart = 0, xEnd = 0, yStart = 0, yEnd = 0;
  void Shift(int32_t dx, int32_t dy) { xStart += dx, xEnd += dx, yStart += dy, yEnd += dy; }
};

/// The current anchor of the innermost running scenario as an offset; (0, 0) when no scenario
/// runs. An anchor that is not set throws type 0 "anchor not set".
void CurrentAnchorOffset(CPlayerContext* player, int32_t& x, int32_t& y);
/// Shifts the area by the cursor position and logs "  Mouse Anchor: (x, y)".
void ShiftByMouse(OcrArea& area);

/// Loads the run's engine for the action's OCR request; a false answer logs the warning and
/// throws type 1 "Failed to update OCR object".
void UpdateOcrEngine(CPlayerContext* player, const std::wstring& language, int32_t engineMode,
                     const std::wstring& type, const std::wstring& included,
                     const std::wstring& excluded);

/// Keeps the first occurrence of each character.
std::wstring RemoveRepeatedChars(const std::wstring& text);
/// A script value made safe as one file-name component: separators and ".." become "_".
std::wstring SafeFileComponent(std::wstring text);
/// Blanks, tabs, CR and LF removed at both ends (a text of nothing else becomes empty).
std::wstring TrimBlanks(const std::wstring& text);
/// Throws CQelException type 1 with the text.
[[noreturn]] void FailOcrAction(const std::wstring& text);
void LogOcr(const std::wstring& text, int level);
