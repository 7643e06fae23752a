// The DOM of xml.h over the compact storage of xml_store.h: reading walks the records, editing
// changes them in place (a node taken out of the tree stays, detached, for its handles), and
// libxml2 sees the document only through its mirror (XPath, saving).
#include "platform/xml/xml.h"

#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/text_codec.h"
#include "platform/base/win_error.h"
#include "platform/xml/xml_store.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

namespace plat {

ComError::ComError(HRESULT code, std::wstring description)
    : m_code(code), m_description(std::move(description)) {
  m_what = fmt::format("COM error 0x{:08X}", static_cast<uint32_t>(code));
  if (!m_description.empty()) m_what += ": " + ToUtf8(m_description);
}

}  // namespace plat

namespace xml {

using plat::ComError;
namespace hr = plat::hr;

// ---- Storage ------------------------------------------------------------------------------

namespace detail {

void Retain(DocData* doc) noexcept { doc->holders.fetch_add(1, std::memory_order_relaxed); }

void Drop(DocData* doc) noexcept {
  if (doc->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete doc;
}

long Holders(const DocData* doc) noexcept { return doc->holders.load(std::memory_order_acquire); }

void TextArena::NewBlock(size_t size) {
  // A block starts on a fresh page; a text larger than the usual block has one of its own.
  const size_t start = (size_t{m_end} + kPage - 1) & ~(kPage - 1);
  const size_t pages = std::max(kBlockPages, (size + kPage - 1) >> kPageShift);
  if (start + (pages << kPageShift) > kLimit) {
    throw ComError(hr::kOutOfMemory, L"the XML document is too large");
  }
  Block block{static_cast<uint32_t>(start), static_cast<uint32_t>(pages << kPageShift),
              std::unique_ptr<char[]>(new char[pages << kPageShift])};
  m_pages.resize(start >> kPageShift, nullptr);
  for (size_t p = 0; p < pages; ++p) m_pages.push_back(block.bytes.get() + (p << kPageShift));
  m_end = block.start;
  m_limit = block.start + block.size;
  m_blocks.push_back(std::move(block));
}

void TextArena::Truncate(uint32_t offset) {
  while (!m_blocks.empty() && m_blocks.back().start >= offset) m_blocks.pop_back();
  m_end = offset;
  m_limit = m_blocks.empty() ? offset : m_blocks.back().start + m_blocks.back().size;
  m_pages.resize(m_limit >> kPageShift);
}

DocData::DocData() {
  // Index 0 of nodes and attributes means "none"; text offset 0 is the empty text.
  nodes.push_back({});
  types.push_back(0);
  attrs.push_back({});
  AddText({});
  names.push_back(NameRec{});
  BeginGeneration(false);
}

DocData::~DocData() { DropMirror(*this); }

void DocData::BeginGeneration(bool reuse) {
  Changed();
  if (reuse) {
    nodes.truncate(1);
    types.truncate(1);
    attrs.truncate(1);
    text.Truncate(1);
    generations.clear();
  }
  Generation g;
  g.firstNode = static_cast<uint32_t>(nodes.size());
  g.firstAttr = static_cast<uint32_t>(attrs.size());
  generations.push_back(g);
  generations.back().docNode = NewNode(NodeType::Document);
}

size_t DocData::GenerationOfNode(uint32_t index) const {
  auto it = std::upper_bound(generations.begin(), generations.end(), index,
                             [](uint32_t i, const Generation& g) { return i < g.firstNode; });
  return static_cast<size_t>(it - generations.begin()) - 1;
}

size_t DocData::GenerationOfAttr(uint32_t index) const {
  auto it = std::upper_bound(generations.begin(), generations.end(), index,
                             [](uint32_t i, const Generation& g) { return i < g.firstAttr; });
  return static_cast<size_t>(it - generations.begin()) - 1;
}

uint32_t DocData::NewNode(NodeType type) {
  if (nodes.size() >= kAttrFlag - 1) throw ComError(hr::kOutOfMemory, L"too many XML nodes");
  nodes.push_back({});
  types.push_back(static_cast<uint8_t>(type));
  return static_cast<uint32_t>(nodes.size() - 1);
}

void DocData::LinkLast(uint32_t parent, uint32_t child) {
  NodeRec& p = nodes[parent];
  nodes[child].parent = parent;
  nodes[child].next = 0;
  if (p.last != 0) {
    nodes[p.last].next = child;
  } else {
    p.first = child;
  }
  p.last = child;
}

void DocData::Unlink(uint32_t child) {
  const uint32_t parent = nodes[child].parent;
  if (parent == 0) return;
  NodeRec& p = nodes[parent];
  uint32_t previous = 0;
  for (uint32_t c = p.first; c != child; c = nodes[c].next) previous = c;
  if (previous == 0) {
    p.first = nodes[child].next;
  } else {
    nodes[previous].next = nodes[child].next;
  }
  if (p.last == child) p.last = previous;
  nodes[child].parent = 0;
  nodes[child].next = 0;
}

uint32_t DocData::Intern(std::string_view qname, std::string_view uri, bool nsDecl) {
  std::string key;
  key.reserve(qname.size() + uri.size() + 2);
  key.append(qname).push_back('\0');
  key.append(uri).push_back(nsDecl ? '\1' : '\0');
  auto found = nameIndex.find(key);
  if (found != nameIndex.end()) return found->second;
  NameRec rec;
  rec.qname.assign(qname);
  rec.uri.assign(uri);
  rec.nsDecl = nsDecl;
  rec.wide = plat::FromUtf8(qname);
  rec.folded = plat::ToLowerAscii(rec.wide);
  rec.foldedIsWide = rec.folded == rec.wide;
  const unsigned bit = NameBit(rec.folded);
  nameBits[bit / 64] |= uint64_t{1} << (bit % 64);
  names.push_back(std::move(rec));
  const auto id = static_cast<uint32_t>(names.size() - 1);
  nameIndex.emplace(std::move(key), id);
  return id;
}

uint32_t DocData::AddText(std::string_view utf8) {
  const uint32_t ref = text.Take(utf8.size() + 1);
  char* to = text.At(ref);
  if (!utf8.empty()) std::memcpy(to, utf8.data(), utf8.size());
  to[utf8.size()] = '\0';
  return ref;
}

namespace {

// An edited value's slot: its room (the bytes it can hold, its NUL included) in the four
// bytes before the text. A slot belongs to one value and is reused at its next edits while
// they fit; one that must grow is left for a slot of twice its room, so that a value that
// keeps growing wastes no more than it holds.
constexpr size_t kRoomBytes = sizeof(uint32_t);

size_t RoomFor(size_t bytes) { return (bytes + 8) & ~size_t{7}; }

uint32_t PutInSlot(TextArena& text, std::string_view utf8, size_t room) {
  const uint32_t slot = text.Take(kRoomBytes + room);
  char* at = text.At(slot);
  const auto stored = static_cast<uint32_t>(room);
  std::memcpy(at, &stored, kRoomBytes);
  if (!utf8.empty()) std::memcpy(at + kRoomBytes, utf8.data(), utf8.size());
  at[kRoomBytes + utf8.size()] = '\0';
  return kOwnedFlag | (slot + static_cast<uint32_t>(kRoomBytes));
}

}  // namespace

uint32_t DocData::AddEditableText(std::string_view utf8) {
  return PutInSlot(text, utf8, RoomFor(utf8.size()));
}

void DocData::SetText(uint32_t& ref, std::string_view utf8) {
  // A value is never written where it was loaded: views of it may be held. An edited value
  // has its own slot, written over at its next edit when the new value fits.
  if (!(ref & kOwnedFlag)) {
    ref = AddEditableText(utf8);
    return;
  }
  char* at = text.At(ref & ~kOwnedFlag);
  uint32_t room = 0;
  std::memcpy(&room, at - kRoomBytes, kRoomBytes);
  if (utf8.size() < room) {
    if (!utf8.empty()) std::memmove(at, utf8.data(), utf8.size());
    at[utf8.size()] = '\0';
    return;
  }
  ref = PutInSlot(text, utf8, std::max(RoomFor(utf8.size()), size_t{room} * 2));
}

int DocData::SpacePreserve(uint32_t node) const {
  static constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
  for (uint32_t n = node; n != 0 && TypeOf(n) == NodeType::Element; n = nodes[n].parent) {
    for (uint32_t a = nodes[n].b; a != 0; a = attrs[a].next) {
      const NameRec& name = names[attrs[a].name];
      if (name.nsDecl || name.qname != "xml:space" || name.uri != kXmlNamespace) continue;
      const std::string_view value = Text(attrs[a].value);
      if (value == "preserve") return 1;
      if (value == "default") return 0;
    }
  }
  return -1;
}

void DocData::Changed(xml::Write kind) {
  if (edits != kEditsRunOut) {
    ++edits;
    if (kind == xml::Write::kResult) ++resultEdits;
  }
  if (mirror == nullptr) return;
  std::lock_guard<std::mutex> hold(mirrorLock);
  DropMirror(*this);
}

}  // namespace detail

namespace {

using detail::DocData;
using detail::kAttrFlag;

std::string Utf8(std::wstring_view text) { return plat::ToUtf8(text); }

// Whether the name is the text; most names differ in their length or first character, which
// are compared before the rest.
bool SameName(const std::wstring& name, std::wstring_view text) {
  return name.size() == text.size() &&
         (text.empty() || (name[0] == text[0] &&
                           std::wmemcmp(name.data(), text.data(), text.size()) == 0));
}

// Whether the stored NUL-terminated UTF-8 text is the text: compared in place while both are
// ASCII, through the conversion otherwise.
bool SameText(std::wstring_view text, const char* stored) {
  const size_t n = text.size();
  const size_t bytes = std::strlen(stored);
  // Every character takes a byte at least: a shorter stored text is another one.
  if (bytes < n) return false;
  // Of the same length, the texts are the same when every character is its byte and ASCII:
  // one pass without a branch (the stored text holds no NUL).
  uint32_t differs = 0;
  uint32_t wide = 0;
  if (bytes == n) {
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<uint32_t>(text[i]);
      differs |= c ^ static_cast<unsigned char>(stored[i]);
      wide |= c;
    }
    if (differs == 0 && wide < 0x80) return true;
  } else {
    for (size_t i = 0; i < n; ++i) wide |= static_cast<uint32_t>(text[i]);
  }
  // Longer in UTF-8, or unlike in its first bytes: only a text with another character can
  // still be the same.
  if (wide < 0x80) return false;
  return plat::ToUtf8(text) == stored;
}

const xmlChar* Bytes(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

bool IsValidName(const std::string& name) {
  return !name.empty() && xmlValidateName(Bytes(name), 0) == 0;
}

bool IsXmlBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

std::wstring TrimXmlBlanks(std::wstring text) {
  size_t begin = 0;
  while (begin < text.size() && IsXmlBlank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && IsXmlBlank(text[end - 1])) --end;
  if (begin == 0 && end == text.size()) return text;
  return text.substr(begin, end - begin);
}

// The value of pseudo-attribute name in the data of a declaration ("version=\"1.0\" ...").
std::string PseudoAttribute(const std::string& data, const std::string& name) {
  size_t pos = 0;
  while ((pos = data.find(name, pos)) != std::string::npos) {
    size_t p = pos + name.size();
    pos = p;
    while (p < data.size() && data[p] == ' ') ++p;
    if (p >= data.size() || data[p] != '=') continue;
    ++p;
    while (p < data.size() && data[p] == ' ') ++p;
    if (p >= data.size() || (data[p] != '"' && data[p] != '\'')) continue;
    size_t close = data.find(data[p], p + 1);
    if (close == std::string::npos) return {};
    return data.substr(p + 1, close - p - 1);
  }
  return {};
}

// True when the bytes start with an XML declaration, in any of the byte-order forms.
bool StartsWithDeclaration(std::string_view bytes) {
  auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  using namespace std::string_view_literals;
  if (starts("\xEF\xBB\xBF"sv)) bytes.remove_prefix(3);
  if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) bytes.remove_prefix(2);
  return starts("<?xml"sv) || starts("<\0?\0x\0m\0l\0"sv) || starts("\0<\0?\0x\0m\0l"sv);
}

struct XPathSink {
  bool hasError = false;
  std::wstring text;
};

void OnXPathError(void* userData, xmlErrorPtr error) {
  auto* sink = static_cast<XPathSink*>(userData);
  if (sink->hasError) return;
  sink->hasError = true;
  if (error == nullptr || error->message == nullptr) {
    sink->text = L"unknown error";
    return;
  }
  sink->text = plat::FromUtf8(error->message);
  while (!sink->text.empty() && (sink->text.back() == L'\n' || sink->text.back() == L'\r')) {
    sink->text.pop_back();
  }
}

bool IsSupportedType(xmlElementType type) {
  switch (type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
      return true;
    default:
      return false;
  }
}

// The text of a node record that has one (texts, CDATA, comments, processing instructions).
const char* LeafText(const DocData& d, uint32_t index) {
  switch (d.TypeOf(index)) {
    case NodeType::Text:
    case NodeType::CData:
    case NodeType::Comment:
      return d.Text(d.nodes[index].a);
    case NodeType::ProcessingInstruction:
      return d.Text(d.nodes[index].b);
    default:
      return nullptr;
  }
}

// All descendant text and CDATA of an element or the document, in document order.
std::string DescendantText(const DocData& d, uint32_t top) {
  std::string out;
  uint32_t cur = d.nodes[top].first;
  while (cur != 0) {
    const NodeType type = d.TypeOf(cur);
    if (type == NodeType::Text || type == NodeType::CData) out += d.Text(d.nodes[cur].a);
    if (type == NodeType::Element && d.nodes[cur].first != 0) {
      cur = d.nodes[cur].first;
      continue;
    }
    while (cur != top && d.nodes[cur].next == 0) cur = d.nodes[cur].parent;
    if (cur == top) break;
    cur = d.nodes[cur].next;
  }
  return out;
}

// The first attribute of the element whose name, as written or lower-cased in ASCII, is the
// name; 0 when none. Compared in place against the interned wide names: the step loop reads
// attributes at every step.
uint32_t FindAttr(const DocData& d, uint32_t element, std::wstring_view name, bool foldAsciiCase) {
  if (!d.MayHoldName(name)) return 0;
  for (uint32_t a = d.nodes[element].b; a != 0; a = d.attrs[a].next) {
    const detail::NameRec& rec = d.names[d.attrs[a].name];
    if (rec.nsDecl) continue;
    if (SameName(foldAsciiCase ? rec.folded : rec.wide, name)) return a;
  }
  return 0;
}

// Gives an attribute the value; one that holds the value already is left as it is (a step
// writes the same result text at every run).
void SetAttrValue(DocData& d, uint32_t& valueRef, std::wstring_view text, Write kind) {
  if (SameText(text, d.Text(valueRef))) return;
  d.Changed(kind);
  d.scratch.clear();
  plat::AppendUtf8(text, d.scratch);
  d.SetText(valueRef, d.scratch);
}

bool IsElement(const DocData& d, uint32_t ref) {
  return !(ref & kAttrFlag) && d.TypeOf(ref) == NodeType::Element;
}

}  // namespace

// ---- Node ---------------------------------------------------------------------------------

uint32_t Node::Require() const {
  if (m_ref == 0) throw ComError(hr::kPointer, L"null XML node");
  return m_ref;
}

NodeType Node::Type() const {
  const uint32_t ref = Require();
  if (ref & kAttrFlag) return NodeType::Attribute;
  return m_doc->TypeOf(ref);
}

std::wstring_view Node::NameView() const {
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if (ref & kAttrFlag) return d.names[d.attrs[ref & ~kAttrFlag].name].wide;
  switch (d.TypeOf(ref)) {
    case NodeType::Element:
    case NodeType::ProcessingInstruction:
      return d.names[d.nodes[ref].a].wide;
    case NodeType::Text:
      return L"#text";
    case NodeType::CData:
      return L"#cdata-section";
    case NodeType::Comment:
      return L"#comment";
    default:
      return L"#document";
  }
}

std::wstring Node::Name() const { return std::wstring(NameView()); }

std::wstring Node::NamespaceUri() const {
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if (ref & kAttrFlag) return plat::FromUtf8(d.names[d.attrs[ref & ~kAttrFlag].name].uri);
  if (d.TypeOf(ref) == NodeType::Element) return plat::FromUtf8(d.names[d.nodes[ref].a].uri);
  return {};
}

std::string_view Node::ValueUtf8() const {
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if (ref & kAttrFlag) return d.Text(d.attrs[ref & ~kAttrFlag].value);
  const char* text = LeafText(d, ref);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

const char* Node::LastingValueUtf8() const {
  const uint32_t ref = Require();
  if (!(ref & kAttrFlag)) return nullptr;
  const DocData& d = *m_doc;
  const uint32_t value = d.attrs[ref & ~kAttrFlag].value;
  // Only an edited value (one with a slot of its own) is ever written over.
  return (value & detail::kOwnedFlag) != 0 ? nullptr : d.Text(value);
}

std::wstring Node::Value() const { return plat::FromUtf8(ValueUtf8()); }

std::wstring Node::TypedValue() const {
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if (ref & kAttrFlag) return Value();
  const NodeType type = d.TypeOf(ref);
  if (type != NodeType::Element && type != NodeType::Document) return Value();
  std::wstring text = plat::FromUtf8(DescendantText(d, ref));
  const bool preserve =
      d.preserveWhiteSpace || (type == NodeType::Element && d.SpacePreserve(ref) == 1);
  return preserve ? text : TrimXmlBlanks(std::move(text));
}

void Node::SetTypedValue(std::wstring_view text) {
  const uint32_t ref = Require();
  DocData& d = *m_doc;
  if (ref & kAttrFlag) {
    SetAttrValue(d, d.attrs[ref & ~kAttrFlag].value, text, Write::kEdit);
    return;
  }
  const std::string value = Utf8(text);
  switch (d.TypeOf(ref)) {
    case NodeType::Element: {
      d.Changed();
      // The old children live on, detached, for the handles that hold them.
      while (d.nodes[ref].first != 0) d.Unlink(d.nodes[ref].first);
      if (!value.empty()) {
        const uint32_t child = d.NewNode(NodeType::Text);
        d.nodes[child].a = d.AddText(value);
        d.LinkLast(ref, child);
      }
      return;
    }
    case NodeType::Document:
      throw ComError(hr::kFail, L"the document node has no typed value to set");
    case NodeType::ProcessingInstruction:
      d.Changed();
      d.SetText(d.nodes[ref].b, value);
      return;
    default:
      d.Changed();
      d.SetText(d.nodes[ref].a, value);
      return;
  }
}

Node Node::Parent() const {
  const uint32_t ref = Require();
  if (ref & kAttrFlag) return {};
  const uint32_t parent = m_doc->nodes[ref].parent;
  return parent != 0 ? Node(m_doc, parent) : Node();
}

Node Node::FirstChild() const {
  const uint32_t ref = Require();
  if (ref & kAttrFlag) return {};
  const NodeType type = m_doc->TypeOf(ref);
  if (type != NodeType::Element && type != NodeType::Document) return {};
  const uint32_t first = m_doc->nodes[ref].first;
  return first != 0 ? Node(m_doc, first) : Node();
}

Node Node::NextSibling() const {
  const uint32_t ref = Require();
  if (ref & kAttrFlag) return {};
  const uint32_t next = m_doc->nodes[ref].next;
  return next != 0 ? Node(m_doc, next) : Node();
}

std::vector<Node> Node::Children() const {
  std::vector<Node> result;
  const uint32_t ref = Require();
  if (ref & kAttrFlag) return result;
  const NodeType type = m_doc->TypeOf(ref);
  if (type != NodeType::Element && type != NodeType::Document) return result;
  for (uint32_t c = m_doc->nodes[ref].first; c != 0; c = m_doc->nodes[c].next) {
    result.push_back(Node(m_doc, c));
  }
  return result;
}

std::vector<Node> Node::Attributes() const {
  std::vector<Node> result;
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if ((ref & kAttrFlag) || d.TypeOf(ref) != NodeType::Element) return result;
  for (uint32_t a = d.nodes[ref].b; a != 0; a = d.attrs[a].next) {
    if (!d.names[d.attrs[a].name].nsDecl) result.push_back(Node(m_doc, kAttrFlag | a));
  }
  return result;
}

void Node::VisitAttributes(void (*visit)(void*, std::wstring_view, std::string_view),
                           void* context) const {
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if ((ref & kAttrFlag) || d.TypeOf(ref) != NodeType::Element) return;
  for (uint32_t a = d.nodes[ref].b; a != 0; a = d.attrs[a].next) {
    const auto& name = d.names[d.attrs[a].name];
    if (!name.nsDecl) visit(context, name.wide, std::string_view(d.Text(d.attrs[a].value)));
  }
}

Node Node::FindAttribute(std::wstring_view name, bool foldAsciiCase) const {
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if (!IsElement(d, ref)) return {};
  const uint32_t a = FindAttr(d, ref, name, foldAsciiCase);
  return a != 0 ? Node(m_doc, kAttrFlag | a) : Node();
}

Node Node::FindAttributeExactOrFolded(std::wstring_view name) const {
  const uint32_t ref = Require();
  const DocData& d = *m_doc;
  if (!IsElement(d, ref) || !d.MayHoldName(name)) return {};
  uint32_t folded = 0;
  for (uint32_t a = d.nodes[ref].b; a != 0; a = d.attrs[a].next) {
    const detail::NameRec& rec = d.names[d.attrs[a].name];
    if (rec.nsDecl) continue;
    if (SameName(rec.wide, name)) return Node(m_doc, kAttrFlag | a);
    // A name without upper-case letters that is not the name does not fold to it either.
    if (folded == 0 && !rec.foldedIsWide && SameName(rec.folded, name)) folded = a;
  }
  return folded != 0 ? Node(m_doc, kAttrFlag | folded) : Node();
}

Node Node::GetAttributeNode(std::wstring_view name) const { return FindAttribute(name, false); }

uint32_t Node::DocumentEdits() const {
  return m_doc && m_doc->edits != DocData::kEditsRunOut ? m_doc->edits : 0;
}

uint32_t Node::EditsBesideResults() const {
  // Every load is an edit: the difference is never 0 for a document in use.
  return m_doc && m_doc->edits != DocData::kEditsRunOut ? m_doc->edits - m_doc->resultEdits : 0;
}

namespace {

// The attribute of the name on the element, or 0 with the name's interned record in nameId
// when the element has none (a name that is not valid throws).
uint32_t FindAttrToSet(DocData& d, uint32_t ref, std::wstring_view name, uint32_t& nameId) {
  if (!IsElement(d, ref)) throw ComError(hr::kFail, L"attributes can be set on elements only");
  // The name set last (the result a step writes at every run) is looked for by its record:
  // a name without a prefix is never in a namespace, so that one record stands for every
  // attribute of that name.
  nameId = d.lastSetName;
  const bool byRecord = nameId != 0 && SameName(d.names[nameId].wide, name) &&
                        name.find(L':') == std::wstring_view::npos;
  uint32_t existing = 0;
  if (byRecord) {
    for (uint32_t a = d.nodes[ref].b; a != 0 && existing == 0; a = d.attrs[a].next) {
      if (d.attrs[a].name == nameId) existing = a;
    }
  } else {
    existing = FindAttr(d, ref, name, false);
  }
  // An attribute of that name is there already: its name is valid.
  if (existing != 0) return existing;
  if (!byRecord && (nameId == 0 || !SameName(d.names[nameId].wide, name))) {
    const std::string key = Utf8(name);
    if (!IsValidName(key)) {
      throw ComError(hr::kFail, L"'" + std::wstring(name) + L"' is not a valid attribute name");
    }
    nameId = d.Intern(key, {}, false);
    d.lastSetName = nameId;
  }
  if (d.attrs.size() >= kAttrFlag - 1) throw ComError(hr::kOutOfMemory, L"too many attributes");
  return 0;
}

// Adds the attribute, its value the text reference, as the element's last.
void AddAttr(DocData& d, uint32_t ref, uint32_t nameId, uint32_t text, Write kind) {
  d.Changed(kind);
  const auto index = static_cast<uint32_t>(d.attrs.size());
  d.attrs.push_back({nameId, text, 0});
  uint32_t* link = &d.nodes[ref].b;
  while (*link != 0) link = &d.attrs[*link].next;
  *link = index;
}

}  // namespace

void Node::SetAttribute(std::wstring_view name, std::wstring_view value, Write kind) const {
  const uint32_t ref = Require();
  DocData& d = *m_doc;
  uint32_t nameId = 0;
  if (const uint32_t existing = FindAttrToSet(d, ref, name, nameId)) {
    SetAttrValue(d, d.attrs[existing].value, value, kind);
    return;
  }
  d.scratch.clear();
  plat::AppendUtf8(value, d.scratch);
  // Stored as it is: most results are written once and then again the same; a value that
  // changes takes a slot at its first change.
  AddAttr(d, ref, nameId, d.AddText(d.scratch), kind);
}

void Node::SetAttributeToValueOf(std::wstring_view name, const Node& attribute, Write kind) const {
  const uint32_t ref = Require();
  const uint32_t source = attribute.Require();
  if (!(source & kAttrFlag) || !(attribute.m_doc == m_doc)) {
    SetAttribute(name, attribute.Value(), kind);
    return;
  }
  DocData& d = *m_doc;
  uint32_t nameId = 0;
  const uint32_t existing = FindAttrToSet(d, ref, name, nameId);
  // Read after the lookup: the record of an attribute stays where it is.
  const uint32_t value = d.attrs[source & ~kAttrFlag].value;
  if (existing != 0) {
    uint32_t& target = d.attrs[existing].value;
    if (target == value || std::strcmp(d.Text(target), d.Text(value)) == 0) return;
    // Another slot than the source's, and the text's blocks never move: read in place.
    d.Changed(kind);
    d.SetText(target, d.Text(value));
    return;
  }
  // A text never edited is never written over: both attributes can stand on it, and an edit of
  // either gives that one a slot of its own. An edited one is copied.
  AddAttr(d, ref, nameId, (value & detail::kOwnedFlag) == 0 ? value : d.AddText(d.Text(value)),
          kind);
}

Node Node::AppendChild(const Node& child) {
  const uint32_t parent = Require();
  const uint32_t c = child.Require();
  DocData& d = *m_doc;
  const bool childIsAttr = (c & kAttrFlag) != 0;
  const bool parentIsAttr = (parent & kAttrFlag) != 0;
  const size_t parentGeneration =
      parentIsAttr ? d.GenerationOfAttr(parent & ~kAttrFlag) : d.GenerationOfNode(parent);
  const size_t childGeneration =
      childIsAttr ? d.GenerationOfAttr(c & ~kAttrFlag) : d.GenerationOfNode(c);
  if (child.m_doc != m_doc || childGeneration != parentGeneration) {
    throw ComError(hr::kInvalidArg, L"the node belongs to another document");
  }
  const NodeType parentType = parentIsAttr ? NodeType::Attribute : d.TypeOf(parent);
  const bool toDocument = parentType == NodeType::Document;
  if (parentType != NodeType::Element && !toDocument) {
    throw ComError(hr::kFail, L"this node cannot have children");
  }
  switch (childIsAttr ? NodeType::Attribute : d.TypeOf(c)) {
    case NodeType::Element:
      if (toDocument) {
        for (uint32_t n = d.nodes[parent].first; n != 0; n = d.nodes[n].next) {
          if (d.TypeOf(n) == NodeType::Element) {
            throw ComError(hr::kFail, L"the document already has a root element");
          }
        }
      }
      break;
    case NodeType::Text:
    case NodeType::CData:
      if (toDocument) throw ComError(hr::kFail, L"text cannot be a child of the document");
      break;
    case NodeType::ProcessingInstruction:
    case NodeType::Comment:
      break;
    default:
      throw ComError(hr::kFail, L"this node cannot be appended");
  }
  for (uint32_t up = parent; up != 0; up = d.nodes[up].parent) {
    if (up == c) throw ComError(hr::kFail, L"a node cannot be appended into its own subtree");
  }
  d.Changed();
  d.Unlink(c);
  d.LinkLast(parent, c);
  return child;
}

Document Node::OwnerDocument() const {
  Require();
  return Document(m_doc);
}

std::vector<Node> Node::SelectNodes(std::wstring_view xpath) const {
  const uint32_t ref = Require();
  DocData& d = *m_doc;
  std::lock_guard<std::mutex> hold(d.mirrorLock);
  auto* context = static_cast<xmlNodePtr>(detail::MirrorNode(d, ref));
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(
      xmlXPathNewContext(context->doc), &xmlXPathFreeContext);
  if (!ctx) throw ComError(hr::kOutOfMemory, L"cannot create an XPath context");
  ctx->node = context;
  for (const auto& [prefix, uri] : d.namespaces) {
    xmlXPathRegisterNs(ctx.get(), Bytes(prefix), Bytes(uri));
  }
  XPathSink sink;
  ctx->userData = &sink;
  ctx->error = OnXPathError;

  const std::string expr = Utf8(xpath);
  std::unique_ptr<xmlXPathCompExpr, decltype(&xmlXPathFreeCompExpr)> comp(
      xmlXPathCtxtCompile(ctx.get(), Bytes(expr)), &xmlXPathFreeCompExpr);
  auto fail = [&](const std::wstring& why) {
    return ComError(hr::kFail, L"invalid XPath expression '" + std::wstring(xpath) + L"': " + why);
  };
  if (!comp || sink.hasError) throw fail(sink.hasError ? sink.text : L"it does not parse");
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
      xmlXPathCompiledEval(comp.get(), ctx.get()), &xmlXPathFreeObject);
  if (!result || sink.hasError) throw fail(sink.hasError ? sink.text : L"it cannot be evaluated");
  if (result->type != XPATH_NODESET) throw fail(L"it does not return a node set");

  std::vector<Node> nodes;
  xmlNodeSetPtr set = result->nodesetval;
  if (set == nullptr) return nodes;
  xmlXPathNodeSetSort(set);
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNodePtr n = set->nodeTab[i];
    if (!IsSupportedType(n->type) || n->_private == nullptr) continue;
    nodes.push_back(Node(m_doc, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->_private))));
  }
  return nodes;
}

Node Node::SelectSingleNode(std::wstring_view xpath) const {
  std::vector<Node> nodes = SelectNodes(xpath);
  return nodes.empty() ? Node() : nodes.front();
}

// ---- Document -----------------------------------------------------------------------------

Document::Document() : m_doc(new detail::DocData()) {}

bool Document::Load(std::wstring_view path) {
  const std::string native = plat::ToNativePath(path);
  std::string bytes;
  std::string why;
  // A FIFO or a device would block or never end: only regular files are read.
  if (!plat::ReadRegularInput(native, bytes, why)) {
    const uint32_t code = plat::LastWinError();
    m_doc->BeginGeneration(m_doc.use_count() == 1);
    m_doc->version = "1.0";
    m_doc->encoding.clear();
    m_doc->standalone = -1;
    m_doc->loadedWithDeclaration = false;
    m_doc->parseError = ParseError{};
    m_doc->parseError.errorCode = hr::FromWin32(code ? code : plat::winerr::kFileNotFound);
    m_doc->parseError.reason = L"cannot read " + std::wstring(path) + L": " + plat::FromUtf8(why);
    return false;
  }
  return LoadBytes(bytes);
}

bool Document::LoadBytes(std::string_view bytes) {
  // A UTF-8 byte-order mark says what the bytes are; a declaration naming another encoding
  // contradicts it, and reading by the declaration would garble every character beyond ASCII.
  const char* forced = nullptr;
  m_doc->loadWarning.clear();
  if (bytes.substr(0, 3) == std::string_view("\xEF\xBB\xBF", 3)) {
    forced = "UTF-8";
    const size_t end = bytes.find("?>");
    const std::string declared =
        bytes.substr(3, 5) == "<?xml" && end != std::string_view::npos
            ? PseudoAttribute(std::string(bytes.substr(8, end - 8)), "encoding")
            : std::string();
    const std::wstring name = plat::ToLowerAscii(plat::FromUtf8(declared));
    if (!name.empty() && name != L"utf-8" && name != L"utf8") {
      m_doc->loadWarning = L"the file starts with a UTF-8 byte-order mark but declares the "
                           L"encoding \"" + plat::FromUtf8(declared) + L"\": it is read as UTF-8";
    }
  }
  // Nobody but this document can hold a node of the old content: it can go at once.
  const bool ok = detail::ParseInto(*m_doc, bytes, forced, m_doc.use_count() == 1);
  m_doc->loadedWithDeclaration = ok && StartsWithDeclaration(bytes);
  return ok;
}

bool Document::LoadXml(std::wstring_view text) {
  const std::string bytes = Utf8(text);
  const bool ok = detail::ParseInto(*m_doc, bytes, "UTF-8", m_doc.use_count() == 1);
  m_doc->loadedWithDeclaration = ok && StartsWithDeclaration(bytes);
  // The text was decoded already; saving it writes UTF-8.
  m_doc->encoding.clear();
  return ok;
}

const ParseError& Document::GetParseError() const { return m_doc->parseError; }

const std::wstring& Document::GetLoadWarning() const { return m_doc->loadWarning; }

void Document::SetMaxAttributes(size_t most) { m_doc->maxAttributes = most; }

void Document::SetPreserveWhiteSpace(bool preserve) {
  // The typed values of elements read differently from now on: a change like an edit.
  if (m_doc->preserveWhiteSpace != preserve) m_doc->Changed();
  m_doc->preserveWhiteSpace = preserve;
}

void Document::SetSelectionNamespaces(std::wstring_view declarations) {
  const std::string text = Utf8(declarations);
  std::vector<std::pair<std::string, std::string>> parsed;
  size_t p = 0;
  auto skipBlanks = [&] {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' ||
                               text[p] == '\r')) {
      ++p;
    }
  };
  auto invalid = [&] {
    return ComError(hr::kFail, L"invalid selection namespaces '" + std::wstring(declarations) + L"'");
  };
  for (skipBlanks(); p < text.size(); skipBlanks()) {
    if (text.compare(p, 5, "xmlns") != 0) throw invalid();
    p += 5;
    std::string prefix;
    if (p < text.size() && text[p] == ':') {
      size_t eq = text.find('=', p);
      if (eq == std::string::npos) throw invalid();
      prefix = text.substr(p + 1, eq - p - 1);
      if (!IsValidName(prefix)) throw invalid();
      p = eq;
    }
    if (p >= text.size() || text[p] != '=') throw invalid();
    ++p;
    if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) throw invalid();
    size_t close = text.find(text[p], p + 1);
    if (close == std::string::npos) throw invalid();
    std::string uri = text.substr(p + 1, close - p - 1);
    p = close + 1;
    // A default namespace has no use in XPath 1.0, where unprefixed names mean no namespace.
    if (!prefix.empty()) parsed.emplace_back(prefix, uri);
  }
  m_doc->namespaces = std::move(parsed);
}

Node Document::AsNode() const { return Node(m_doc, m_doc->DocNode()); }

Node Document::DocumentElement() const {
  const DocData& d = *m_doc;
  for (uint32_t n = d.nodes[d.DocNode()].first; n != 0; n = d.nodes[n].next) {
    if (d.TypeOf(n) == NodeType::Element) return Node(m_doc, n);
  }
  return {};
}

Node Document::CreateElement(std::wstring_view name) {
  const std::string key = Utf8(name);
  if (!IsValidName(key)) {
    throw ComError(hr::kFail, L"'" + std::wstring(name) + L"' is not a valid element name");
  }
  DocData& d = *m_doc;
  const uint32_t n = d.NewNode(NodeType::Element);
  d.nodes[n].a = d.Intern(key, {}, false);
  return Node(m_doc, n);
}

Node Document::CreateTextNode(std::wstring_view text) {
  DocData& d = *m_doc;
  const uint32_t n = d.NewNode(NodeType::Text);
  d.nodes[n].a = d.AddText(Utf8(text));
  return Node(m_doc, n);
}

Node Document::CreateProcessingInstruction(std::wstring_view target, std::wstring_view data) {
  const std::string key = Utf8(target);
  if (!IsValidName(key)) {
    throw ComError(hr::kFail, L"'" + std::wstring(target) + L"' is not a valid target");
  }
  DocData& d = *m_doc;
  const uint32_t n = d.NewNode(NodeType::ProcessingInstruction);
  d.nodes[n].a = d.Intern(key, {}, false);
  d.nodes[n].b = d.AddText(Utf8(data));
  return Node(m_doc, n);
}

std::vector<Node> Document::SelectNodes(std::wstring_view xpath) const {
  return AsNode().SelectNodes(xpath);
}

Node Document::SelectSingleNode(std::wstring_view xpath) const {
  return AsNode().SelectSingleNode(xpath);
}

namespace {

// The document serialised by libxml2 from its mirror.
std::string Serialise(DocData& d, const char* encoding, int options) {
  std::lock_guard<std::mutex> hold(d.mirrorLock);
  auto* doc = static_cast<xmlDocPtr>(detail::MirrorDocument(d));
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), encoding, options);
  if (save == nullptr) {
    throw ComError(hr::kFail, L"cannot save in the encoding '" + plat::FromUtf8(encoding) + L"'");
  }
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

std::string Document::SaveToBytes() const {
  DocData& d = *m_doc;
  std::string encoding;
  int options = XML_SAVE_NO_DECL;
  const uint32_t first = d.nodes[d.DocNode()].first;
  if (d.loadedWithDeclaration) {
    options = 0;
    encoding = d.encoding;
  } else if (first != 0 && d.TypeOf(first) == NodeType::ProcessingInstruction &&
             plat::ToLowerAscii(std::string_view(d.names[d.nodes[first].a].qname)) == "xml") {
    encoding = PseudoAttribute(d.Text(d.nodes[first].b), "encoding");
  }
  return Serialise(d, encoding.empty() ? "UTF-8" : encoding.c_str(), options);
}

void Document::Save(std::wstring_view path) const {
  const std::string bytes = SaveToBytes();
  const std::string native = plat::ToNativePath(path);
  std::FILE* file = std::fopen(native.c_str(), "wb");
  if (file == nullptr) {
    throw ComError(hr::FromWin32(plat::LastWinError()), L"cannot write " + std::wstring(path));
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const uint32_t writeError = written ? 0 : plat::LastWinError();
  if (std::fclose(file) != 0 || !written) {
    const uint32_t code = writeError ? writeError : plat::LastWinError();
    throw ComError(hr::FromWin32(code ? code : plat::winerr::kGenFailure),
                   L"cannot write " + std::wstring(path));
  }
}

std::wstring Document::Xml() const {
  return plat::FromUtf8(Serialise(*m_doc, "UTF-8", XML_SAVE_NO_DECL));
}

}  // namespace xml
