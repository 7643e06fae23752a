// Key names in words ("PAGE UP", "LEFT ARROW", "WINDOWS KEY", "F5") turned into what the
// keyboard simulator needs: a key-sequence text for one key, a held combination of up to
// three keys, and the virtual-key code of a key an action holds by itself.
#pragma once

#include <cstdint>
#include <string>

/// The key-sequence text of one spoken key name; a single character other than + ! # ^
/// stands for itself; an unknown name (and "#", "^") gives an empty text.
std::wstring TranslateKeyName(std::wstring name);
/// Holds the first and second keys (Alt, Ctrl, Shift, Windows key) around the main key;
/// a second key that is no modifier becomes the main key when the third is empty.
std::wstring BuildKeyCombination(std::wstring first, std::wstring second, std::wstring third);
/// The virtual-key code of shift, ctrl, alt and the Windows key; with the action "DOWN"
/// also of the four arrows and the space bar; 0 otherwise.
int32_t GetHoldKeyCode(std::wstring name, std::wstring action);
