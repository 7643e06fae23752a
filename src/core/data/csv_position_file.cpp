// Writing and reading the data-set position file.
#include "core/data/csv_position_file.h"

#include "core/base/qel_exception.h"
#include "core/base/file_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/system_info.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "platform/xml/xml.h"

#include <cerrno>
#include <cstdio>

namespace {

[[noreturn]] void Fail(const std::wstring& path, const std::wstring& step, const std::wstring& reason) {
  qel::Throw(CQelException::kSystem,
                          L"cannot write the data-set position file " + NativeForm(path) + L": " + step +
                              L" failed: " + reason);
}

[[noreturn]] void Fail(const std::wstring& path, const std::wstring& step, int err) {
  Fail(path, step, plat::WinErrorText(plat::WinErrorFromErrno(err)));
}

}  // namespace

void CsvPositionElement::Set(const std::wstring& attribute, const std::wstring& value) {
  for (auto& [name, text] : attributes) {
    if (name == attribute) {
      text = value;
      return;
    }
  }
  attributes.emplace_back(attribute, value);
}

void CsvPositionElement::SetInt(const std::wstring& attribute, int32_t value) {
  Set(attribute, std::to_wstring(value));
}

std::optional<std::wstring> CsvPositionElement::Get(const std::wstring& attribute) const {
  for (const auto& [name, text] : attributes) {
    if (name == attribute) return text;
  }
  for (const auto& [name, text] : attributes) {
    if (plat::ToLowerAscii(name) == attribute) return text;
  }
  return std::nullopt;
}

std::optional<int32_t> CsvPositionElement::GetInt(const std::wstring& attribute) const {
  const std::optional<std::wstring> text = Get(attribute);
  if (!text) return std::nullopt;
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == L' ' || (*text)[i] == L'\t')) ++i;
  bool negative = false;
  if (i < text->size() && ((*text)[i] == L'-' || (*text)[i] == L'+')) negative = (*text)[i++] == L'-';
  int64_t value = 0;
  for (; i < text->size() && (*text)[i] >= L'0' && (*text)[i] <= L'9'; ++i) {
    value = value * 10 + ((*text)[i] - L'0');
    if (value > INT32_MAX) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

namespace {

// The bytes of the position file that holds the elements.
std::string PositionText(const std::wstring& path, const std::vector<CsvPositionElement>& elements) {
  try {
    xml::Document doc;
    doc.AppendChild(doc.CreateProcessingInstruction(L"xml", L"version=\"1.0\""));
    xml::Node root = doc.AppendChild(doc.CreateElement(L"csvmanager"));
    for (const CsvPositionElement& element : elements) {
      root.AppendChild(doc.CreateTextNode(L"\n\t"));
      xml::Node node = root.AppendChild(doc.CreateElement(element.name));
      for (const auto& [name, value] : element.attributes) node.SetAttribute(name, value);
    }
    return doc.SaveToBytes();
  } catch (const plat::ComError& e) {
    Fail(path, L"building the document", e.Description());
  }
}

}  // namespace

void WriteCsvPositionFile(const std::wstring& path, const std::vector<CsvPositionElement>& elements,
                          CsvPositionDocument* last) {
  std::string made;
  if (last == nullptr || !last->made || last->elements != elements) {
    made = PositionText(path, elements);
    if (last != nullptr) {
      last->elements = elements;
      last->text = std::move(made);
      last->made = true;
    }
  }
  const std::string& text = last != nullptr ? last->text : made;

  const std::string native = plat::ToNativePath(path);
  // A position file another user planted (a link, or a file of theirs) is not replaced: the
  // rename would hand them the file, or a link would keep pointing at their target.
  std::string why;
  if (!plat::CheckOwnedOrMissing(native, why)) Fail(path, L"checking the file", plat::FromUtf8(why));
  // A file that already holds these positions is left as it is: a pass that moved no data set
  // costs no write and no wait for the disk. Other positions are written to a temporary file
  // that reaches the disk before it takes the name, so a crash leaves the old positions or the
  // new ones, never an empty file.
  std::string current, ignored;
  if (plat::ReadRegularInput(native, current, ignored, static_cast<int64_t>(text.size()) + 1) &&
      current == text) {
    return;
  }
  std::string temporary;
  const int fd = plat::CreateTemporaryBeside(native, temporary, why);
  if (fd < 0) Fail(path, L"creating the temporary file", plat::FromUtf8(why));
  if (!plat::WriteAll(fd, text)) {
    const int err = errno;
    plat::CloseDescriptor(fd);
    plat::RemoveFile(temporary);
    Fail(path, L"writing", err);
  }
  if (!plat::SyncDescriptor(fd) || !plat::CloseDescriptor(fd)) {
    const int err = errno;
    plat::RemoveFile(temporary);
    Fail(path, L"writing", err);
  }
  if (std::rename(temporary.c_str(), native.c_str()) != 0) {
    const int err = errno;
    plat::RemoveFile(temporary);
    Fail(path, L"replacing the file", err);
  }
}

std::optional<std::vector<CsvPositionElement>> ReadCsvPositionFile(const std::wstring& path) {
  try {
    // Positions planted by another user are not taken as this user's.
    std::string why;
    if (!plat::CheckOwnedOrMissing(plat::ToNativePath(path), why)) return std::nullopt;
    xml::Document doc;
    if (!doc.Load(path)) return std::nullopt;
    const xml::Node root = doc.DocumentElement();
    if (!root) return std::nullopt;
    std::vector<CsvPositionElement> result;
    for (const xml::Node& node : root.Children()) {
      if (node.Type() != xml::NodeType::Element) continue;
      CsvPositionElement& element = result.emplace_back();
      element.name = node.Name();
      for (const xml::Node& attribute : node.Attributes()) {
        element.attributes.emplace_back(attribute.Name(), attribute.Value());
      }
    }
    return result;
  } catch (const plat::ComError&) {
    return std::nullopt;
  }
}
