// Writing and reading the data-set position file.
#include "core/data/csv_position_file.h"

#include "core/base/qel_exception.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "platform/xml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

[[noreturn]] void Fail(const std::wstring& path, const std::wstring& step, const std::wstring& reason) {
  throw new CQelException(CQelException::kSystem,
                          L"cannot write the data-set position file " + path + L": " + step +
                              L" failed: " + reason,
                          0, L"");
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

void WriteCsvPositionFile(const std::wstring& path, const std::vector<CsvPositionElement>& elements) {
  std::string text;
  try {
    xml::Document doc;
    doc.AppendChild(doc.CreateProcessingInstruction(L"xml", L"version=\"1.0\""));
    xml::Node root = doc.AppendChild(doc.CreateElement(L"csvmanager"));
    for (const CsvPositionElement& element : elements) {
      root.AppendChild(doc.CreateTextNode(L"\n\t"));
      xml::Node node = root.AppendChild(doc.CreateElement(element.name));
      for (const auto& [name, value] : element.attributes) node.SetAttribute(name, value);
    }
    text = doc.SaveToBytes();
  } catch (const plat::ComError& e) {
    Fail(path, L"building the document", e.Description());
  }

  const std::string native = plat::ToNativePath(path);
  const std::string temporary = native + ".tmp" + std::to_string(plat::CurrentProcessId());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(path, L"creating " + plat::FromNativePath(temporary), errno);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      close(fd);
      unlink(temporary.c_str());
      Fail(path, L"writing", err);
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int err = errno;
    unlink(temporary.c_str());
    Fail(path, L"writing", err);
  }
  if (std::rename(temporary.c_str(), native.c_str()) != 0) {
    const int err = errno;
    unlink(temporary.c_str());
    Fail(path, L"replacing the file", err);
  }
}

std::optional<std::vector<CsvPositionElement>> ReadCsvPositionFile(const std::wstring& path) {
  try {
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
