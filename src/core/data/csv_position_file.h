// The data-set position file as a list of elements: the document is an XML declaration, the
// root "csvmanager" and one empty element per data set, each on its own line after a tab.
// Reading and writing the document is kept here so the rest of the data-set code deals only
// with element names and attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CsvPositionElement {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;

  void Set(const std::wstring& attribute, const std::wstring& value);
  void SetInt(const std::wstring& attribute, int32_t value);
  /// The attribute of exactly this name, else the first whose lower-cased name equals it.
  std::optional<std::wstring> Get(const std::wstring& attribute) const;
  /// The longest decimal prefix of the attribute (0 when it has none); empty when absent.
  std::optional<int32_t> GetInt(const std::wstring& attribute) const;

  bool operator==(const CsvPositionElement& other) const = default;
};

/// The document of the positions written last: the same positions saved again make the same
/// bytes, and a run that saves at the end of every pass then builds no document for them.
struct CsvPositionDocument {
  std::vector<CsvPositionElement> elements;
  std::string text;
  bool made = false;
};

/// Writes the document to a temporary file beside the path and renames it over the path, so
/// an existing file is replaced whole or not at all. Raises CQelException type 2 naming the
/// path and the reason when the file cannot be written. With `last`, the document is taken
/// from it when it holds these elements, and it keeps the document made otherwise.
void WriteCsvPositionFile(const std::wstring& path, const std::vector<CsvPositionElement>& elements,
                          CsvPositionDocument* last = nullptr);

/// The element children of the root, in document order; nothing when the file is missing, is
/// not well-formed XML, has a DOCTYPE or has no root.
std::optional<std::vector<CsvPositionElement>> ReadCsvPositionFile(const std::wstring& path);
