// The OCR engine, asked to read an image as one line of text, makes the row of a line of a
// single glyph from copies of that glyph's outlines that it never frees (a few hundred bytes a
// reading): find-word reads the one-character label of a button face so. The suppression names
// the engine's function that allocates them.
extern "C" const char* __lsan_default_suppressions() { return "leak:tesseract::make_single_row\n"; }
