// libxml2 behind the DOM of xml.h. libxml2 frees nodes when they leave the tree and merges
// adjacent text nodes; neither may happen under a live handle, so every node this layer takes out
// of the tree or creates is kept (detached) until the document goes, and children are linked by
// hand instead of through xmlAddChild.
#include "platform/xml.h"

#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace plat {

// The cast to unsigned makes the code print as Windows shows it: E_FAIL gives "COM error
// 0x80004005", followed by the description in UTF-8 when there is one.
ComError::ComError(HRESULT code, std::wstring description)
    : m_code(code), m_description(std::move(description)) {
  m_what = fmt::format("COM error 0x{:08X}", static_cast<uint32_t>(code));
  if (!m_description.empty()) m_what += ": " + ToUtf8(m_description);
}

}  // namespace plat

namespace xml {

using plat::ComError;
namespace hr = plat::hr;

namespace detail {

// The state behind a Document and the nodes taken from it. It owns the current tree, the trees
// that were replaced, and the nodes outside any tree, and frees them together at the end, so a raw
// node pointer stays valid as long as this object lives.
struct DocData {
  xmlDocPtr doc = nullptr;
  // Documents replaced by a later load; their nodes may still be held.
  std::vector<xmlDocPtr> retired;
  // Every node created or taken out of a tree; those without a parent at the end are freed.
  std::vector<xmlNodePtr> loose;
  // Prefix and URI pairs set by SetSelectionNamespaces and registered anew for each XPath query.
  std::vector<std::pair<std::string, std::string>> namespaces;
  bool preserveWhiteSpace = false;
  // Tells SaveToBytes whether to write a declaration; set by each load.
  bool loadedWithDeclaration = false;
  ParseError parseError;
  std::wstring loadWarning;

  DocData() { doc = xmlNewDoc(BAD_CAST "1.0"); }
  ~DocData() {
    // A node can be in loose twice, once when created and again when SetTypedValue took it out of
    // its parent. The set makes sure it is freed once. Nodes with a parent are left out, because
    // freeing the parent's tree frees them too.
    std::unordered_set<xmlNodePtr> roots;
    for (xmlNodePtr n : loose) {
      if (n->parent == nullptr) roots.insert(n);
    }
    for (xmlNodePtr n : roots) {
      // An attribute is a different libxml2 structure and needs its own release function.
      if (n->type == XML_ATTRIBUTE_NODE) {
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(n));
      } else {
        xmlFreeNode(n);
      }
    }
    // The documents go last: libxml2 looks at a node's document, for its string dictionary, while
    // freeing the node.
    for (xmlDocPtr d : retired) xmlFreeDoc(d);
    xmlFreeDoc(doc);
  }

  // Makes next the current tree and takes ownership of it. The old tree is kept, not freed, so
  // repeated loads add up in memory until this object goes.
  void Replace(xmlDocPtr next) {
    retired.push_back(doc);
    doc = next;
  }
};

}  // namespace detail

namespace {

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Null gives an empty string; libxml2 uses null for a missing prefix, name or content.
std::wstring Wide(const xmlChar* text) {
  if (text == nullptr) return {};
  return plat::FromUtf8(reinterpret_cast<const char*>(text));
}

std::string Utf8(std::wstring_view text) { return plat::ToUtf8(text); }

// The result points into text and lasts only as long as that string. A temporary is enough inside
// one call, since it lives to the end of the full expression.
const xmlChar* Bytes(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

// The text libxml2 allocated, freed after conversion.
std::wstring TakeWide(xmlChar* text) {
  std::wstring result = Wide(text);
  xmlFree(text);
  return result;
}

// libxml2 ends its messages with a line break; it is cut off so that the text can be placed inside
// a longer message.
std::wstring ErrorText(const xmlError* error) {
  if (error == nullptr || error->message == nullptr) return L"unknown error";
  std::wstring text = plat::FromUtf8(error->message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

// Blank means the four white-space characters of XML only. Null and empty text count as blank.
bool IsXmlBlank(const xmlChar* text) {
  if (text == nullptr) return true;
  for (; *text; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

// The node kinds that are handed out. Child, sibling and XPath walks skip the others, such as
// entity references and namespace nodes.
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

// The Windows DOM drops white-space-only text nodes when it does not preserve white space.
void StripBlankText(xmlNodePtr parent) {
  for (xmlNodePtr child = parent->children; child != nullptr;) {
    // The next pointer is taken before the child may be freed. Freeing at once is allowed here
    // because the tree was just parsed and no handle to it exists yet.
    xmlNodePtr next = child->next;
    // The parent is asked through its ancestors too, so xml:space="preserve" on an outer element
    // keeps blank text further in. With no such attribute, "<a>\n <b/>\n</a>" goes from three
    // children to one. CDATA sections stay even when blank.
    if (child->type == XML_TEXT_NODE && IsXmlBlank(child->content) &&
        xmlNodeGetSpacePreserve(parent) != 1) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      StripBlankText(child);
    }
    child = next;
  }
}

// Links child as parent's last child without libxml2's text merging.
void LinkLastChild(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last != nullptr) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

// xmlValidateName returns 0 for a valid name, and its second argument 0 refuses surrounding
// blanks. Colons pass, and so does the name "xml", which a caller needs to create a declaration as
// a processing instruction.
bool IsValidName(const std::string& name) {
  return !name.empty() && xmlValidateName(Bytes(name), 0) == 0;
}

std::wstring TrimXmlBlanks(std::wstring text) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; };
  size_t begin = 0;
  while (begin < text.size() && blank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The value of pseudo-attribute name in the data of a declaration ("version=\"1.0\" ...").
std::string PseudoAttribute(const std::string& data, const std::string& name) {
  size_t pos = 0;
  while ((pos = data.find(name, pos)) != std::string::npos) {
    size_t p = pos + name.size();
    // The search position moves past this match first, so a match that turns out not to be
    // followed by "=" and a quote is skipped and the loop goes on. From version="1.0"
    // encoding="UTF-16", the name "encoding" gives UTF-16; a missing closing quote gives an empty
    // string.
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
  // A byte-order mark is cut off first, since the declaration follows it. The patterns then cover
  // single-byte text and UTF-16 in both byte orders; the lambda sees the shortened view because it
  // captures bytes by reference.
  if (starts("\xEF\xBB\xBF"sv)) bytes.remove_prefix(3);
  if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) bytes.remove_prefix(2);
  return starts("<?xml"sv) || starts("<\0?\0x\0m\0l\0"sv) || starts("\0<\0?\0x\0m\0l"sv);
}

// Parse-time state of the calling thread: libxml2's callbacks reach it through this pointer.
struct ParseSink {
  bool sawDoctype = false;
  bool hasError = false;
  xmlError first{};
  std::wstring firstText;
};
// Set only while ParseBytes runs the parser, and null otherwise. Being per thread, it lets several
// threads parse at once without mixing up their errors.
thread_local ParseSink* t_parseSink = nullptr;

// Serves both subset callbacks. It notes the DOCTYPE and stops the parser there, before
// declarations inside the subset are read, so no entity can be defined by the input.
void OnDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  if (t_parseSink != nullptr) t_parseSink->sawDoctype = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void OnParseError(void*, xmlErrorPtr error) {
  // Only the first error is kept, as later ones are often its consequences. Warnings do not make a
  // document fail.
  if (t_parseSink == nullptr || t_parseSink->hasError || error == nullptr) return;
  if (error->level == XML_ERR_WARNING) return;
  t_parseSink->hasError = true;
  // Only numbers are copied from the error, and the message as a string of its own, because the
  // error's pointers belong to libxml2. For parser errors int2 holds the column.
  t_parseSink->first.code = error->code;
  t_parseSink->first.line = error->line;
  t_parseSink->first.int2 = error->int2;
  t_parseSink->firstText = ErrorText(error);
}

struct XPathSink {
  bool hasError = false;
  std::wstring text;
};

// Keeps the first error of a query, for compiling and evaluating alike. The sink comes through the
// context's user data, so no thread-local pointer is needed here.
void OnXPathError(void* userData, xmlErrorPtr error) {
  auto* sink = static_cast<XPathSink*>(userData);
  if (sink->hasError) return;
  sink->hasError = true;
  sink->text = ErrorText(error);
}

// Parses bytes into a new libxml2 document, or records why not.
xmlDocPtr ParseBytes(std::string_view bytes, const char* forcedEncoding, bool preserveWhiteSpace,
                     ParseError& parseError) {
  InitLibrary();
  // An earlier error is cleared first, so after a successful parse the caller finds a default
  // ParseError.
  parseError = ParseError{};
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) throw ComError(hr::kOutOfMemory, L"cannot create an XML parser");
  // These handlers are set on this context's own table, so other parsers are not affected.
  ctxt->sax->internalSubset = OnDoctype;
  ctxt->sax->externalSubset = OnDoctype;
  ctxt->sax->serror = OnParseError;

  ParseSink sink;
  t_parseSink = &sink;
  // No DTD loading, no entity substitution, no network; the parser prints nothing.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // A null forcedEncoding leaves the choice to libxml2, which goes by the byte-order mark and the
  // declaration. A given one overrides the declaration.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    forcedEncoding, options);
  const bool wellFormed = ctxt->wellFormed != 0;
  // The sink is a local variable, so the pointer must be cleared before this function returns.
  t_parseSink = nullptr;
  xmlFreeParserCtxt(ctxt);

  // Checked before the general errors, because stopping the parser also leaves a document that is
  // not well formed, and the reason given should be the DOCTYPE.
  if (sink.sawDoctype) {
    if (doc != nullptr) xmlFreeDoc(doc);
    parseError.errorCode = XML_ERR_USER_STOP;
    parseError.reason = L"a document type declaration (DOCTYPE) is not allowed";
    return nullptr;
  }
  // hasError is tested on its own because libxml2 still calls a document well formed after a
  // namespace error, such as the undeclared prefix in "<a:b/>". When no error was recorded, the
  // general code and reason are used, with line and column 0.
  if (doc == nullptr || !wellFormed || sink.hasError) {
    if (doc != nullptr) xmlFreeDoc(doc);
    parseError.errorCode = sink.hasError ? sink.first.code : XML_ERR_DOCUMENT_EMPTY;
    parseError.reason = sink.hasError ? sink.firstText : L"the document could not be parsed";
    parseError.line = sink.first.line;
    parseError.linePos = sink.first.int2;
    return nullptr;
  }
  if (!preserveWhiteSpace) StripBlankText(reinterpret_cast<xmlNodePtr>(doc));
  return doc;
}

std::vector<Node> NoNodes() { return {}; }

}  // namespace

// ---- Node ---------------------------------------------------------------------------------

void* Node::Require() const {
  // Nearly every Node method goes through here first, so using a null handle throws instead of
  // reading through a null pointer.
  if (m_node == nullptr) throw ComError(hr::kPointer, L"null XML node");
  return m_node;
}

// Attributes are handled through xmlNodePtr as well: xmlAttr and xmlNode begin with the same
// fields, up to and including doc and ns. Content and properties lie beyond that part and may be
// read only after a check of the type.
static xmlNodePtr Raw(const void* node) {
  return static_cast<xmlNodePtr>(const_cast<void*>(node));
}

NodeType Node::Type() const {
  switch (Raw(Require())->type) {
    case XML_ELEMENT_NODE:
      return NodeType::Element;
    case XML_ATTRIBUTE_NODE:
      return NodeType::Attribute;
    case XML_CDATA_SECTION_NODE:
      return NodeType::CData;
    case XML_PI_NODE:
      return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE:
      return NodeType::Comment;
    case XML_DOCUMENT_NODE:
      return NodeType::Document;
    // Text nodes arrive here, as does any kind that has no value of its own above.
    default:
      return NodeType::Text;
  }
}

std::wstring Node::Name() const {
  xmlNodePtr n = Raw(Require());
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      if (n->ns != nullptr && n->ns->prefix != nullptr) {
        return Wide(n->ns->prefix) + L":" + Wide(n->name);
      }
      return Wide(n->name);
    case XML_TEXT_NODE:
      return L"#text";
    case XML_CDATA_SECTION_NODE:
      return L"#cdata-section";
    case XML_COMMENT_NODE:
      return L"#comment";
    case XML_DOCUMENT_NODE:
      return L"#document";
    // For a processing instruction the name is its target.
    default:
      return Wide(n->name);
  }
}

std::wstring Node::NamespaceUri() const {
  xmlNodePtr n = Raw(Require());
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns != nullptr) {
    return Wide(n->ns->href);
  }
  return {};
}

std::wstring Node::Value() const {
  xmlNodePtr n = Raw(Require());
  switch (n->type) {
    case XML_ATTRIBUTE_NODE:
      // An attribute keeps its value in child nodes, so libxml2 joins them into a new string,
      // which TakeWide frees.
      return TakeWide(xmlNodeGetContent(n));
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return Wide(n->content);
    // Elements and the document have no value of their own; TypedValue gives their text.
    default:
      return {};
  }
}

std::wstring Node::TypedValue() const {
  xmlNodePtr n = Raw(Require());
  if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE) return Value();
  // Joins the text of all descendants in document order. For "<a> x <b>y</b></a>" that is " x y",
  // and "x y" after trimming.
  std::wstring text = TakeWide(xmlNodeGetContent(n));
  const bool preserve =
      m_doc->preserveWhiteSpace || (n->type == XML_ELEMENT_NODE && xmlNodeGetSpacePreserve(n) == 1);
  return preserve ? text : TrimXmlBlanks(std::move(text));
}

void Node::SetTypedValue(std::wstring_view text) {
  xmlNodePtr n = Raw(Require());
  const std::string value = Utf8(text);
  switch (n->type) {
    case XML_ELEMENT_NODE: {
      // Old children are unlinked and kept in loose, so a handle to one stays usable with its
      // subtree. They are freed with the DocData unless they have been appended again.
      while (n->children != nullptr) {
        xmlNodePtr child = n->children;
        xmlUnlinkNode(child);
        m_doc->loose.push_back(child);
      }
      // The text is stored literally: "a&b" stays as it is in the tree and is escaped when saved.
      // Empty text leaves the element without children.
      if (!value.empty()) LinkLastChild(n, xmlNewDocText(n->doc, Bytes(value)));
      return;
    }
    case XML_ATTRIBUTE_NODE: {
      // Attribute children are never handed out, so they can go at once.
      xmlFreeNodeList(n->children);
      n->children = n->last = nullptr;
      LinkLastChild(n, xmlNewDocText(n->doc, Bytes(value)));
      return;
    }
    case XML_DOCUMENT_NODE:
      throw ComError(hr::kFail, L"the document node has no typed value to set");
    default:
      // Text, CDATA, comments and processing instructions hold one string, which libxml2 replaces
      // by a copy, without reading entities in it.
      xmlNodeSetContent(n, Bytes(value));
      return;
  }
}

Node Node::Parent() const {
  xmlNodePtr n = Raw(Require());
  // libxml2 does link an attribute to its element, but in the DOM an attribute has no parent. The
  // root element's parent is the document node.
  if (n->type == XML_ATTRIBUTE_NODE || n->parent == nullptr) return {};
  return Node(m_doc, n->parent);
}

Node Node::FirstChild() const {
  xmlNodePtr n = Raw(Require());
  if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE) return {};
  for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
    if (IsSupportedType(c->type)) return Node(m_doc, c);
  }
  return {};
}

Node Node::NextSibling() const {
  xmlNodePtr n = Raw(Require());
  // libxml2 chains an element's attributes through the same next field, so without this test the
  // walk would go from one attribute to another.
  if (n->type == XML_ATTRIBUTE_NODE) return {};
  for (xmlNodePtr c = n->next; c != nullptr; c = c->next) {
    if (IsSupportedType(c->type)) return Node(m_doc, c);
  }
  return {};
}

std::vector<Node> Node::Children() const {
  std::vector<Node> result;
  for (Node c = FirstChild(); c; c = c.NextSibling()) result.push_back(c);
  return result;
}

std::vector<Node> Node::Attributes() const {
  xmlNodePtr n = Raw(Require());
  if (n->type != XML_ELEMENT_NODE) return NoNodes();
  std::vector<Node> result;
  for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
    result.push_back(Node(m_doc, a));
  }
  return result;
}

namespace {

// Walks the UTF-8 text against the front of the wide text, code point by code point, and takes
// the compared part off it; false at the first difference. foldAscii compares the UTF-8 side
// lower-cased in ASCII. Names are valid UTF-8 once libxml2 has parsed them.
bool TakeSameText(const xmlChar* utf8, std::wstring_view& wide, bool foldAscii) {
  // Decodes one code point at a time and compares it with one wchar_t. For C3 A9 the lead byte
  // leaves 3, and 3 << 6 | 0x29 is 0xE9.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p != 0) {
    char32_t c = *p;
    int more = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      more = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      more = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      more = 1;
    }
    ++p;
    for (; more > 0; --more, ++p) {
      // The terminating zero is not a continuation byte either, so a cut-off sequence ends here
      // and is not read past its end.
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    if (foldAscii && c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (wide.empty() || static_cast<char32_t>(wide.front()) != c) return false;
    wide.remove_prefix(1);
  }
  return true;
}

// True when the element's or attribute's qualified name ("prefix:name") is the wide name.
bool QualifiedNameIs(xmlNodePtr n, std::wstring_view name, bool foldAscii) {
  // For "xml:lang" the prefix takes "xml" off the front, the colon is removed, and the local name
  // must use up the rest. The final empty test refuses a longer name: attribute "id" does not
  // match "idx".
  if (n->ns != nullptr && n->ns->prefix != nullptr) {
    if (!TakeSameText(n->ns->prefix, name, foldAscii) || name.empty() || name.front() != L':') {
      return false;
    }
    name.remove_prefix(1);
  }
  return TakeSameText(n->name, name, foldAscii) && name.empty();
}

}  // namespace

// With foldAsciiCase the name must already be in lower case, since only the attribute's side is
// folded: L"type" finds "Type", but L"Type" finds nothing. A node that is not an element gives a
// null node.
Node Node::FindAttribute(std::wstring_view name, bool foldAsciiCase) const {
  xmlNodePtr n = Raw(Require());
  if (n->type != XML_ELEMENT_NODE) return {};
  // Compared in place: the step loop reads attributes at every step.
  for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
    if (QualifiedNameIs(reinterpret_cast<xmlNodePtr>(a), name, foldAsciiCase)) {
      return Node(m_doc, a);
    }
  }
  return {};
}

Node Node::GetAttributeNode(std::wstring_view name) const { return FindAttribute(name, false); }

void Node::SetAttribute(std::wstring_view name, std::wstring_view value) {
  xmlNodePtr n = Raw(Require());
  if (n->type != XML_ELEMENT_NODE) {
    throw ComError(hr::kFail, L"attributes can be set on elements only");
  }
  const std::string key = Utf8(name);
  if (!IsValidName(key)) {
    throw ComError(hr::kFail, L"'" + std::wstring(name) + L"' is not a valid attribute name");
  }
  // An existing attribute is changed in place, so handles to it see the new value and the element
  // does not get the same name twice.
  Node existing = GetAttributeNode(name);
  if (existing) {
    existing.SetTypedValue(value);
    return;
  }
  xmlNewProp(n, Bytes(key), Bytes(Utf8(value)));
}

Node Node::AppendChild(const Node& child) {
  xmlNodePtr parent = Raw(Require());
  xmlNodePtr c = Raw(child.Require());
  // The second test catches a node from before a reload: it has the same DocData, but its tree has
  // been retired, and linking it would mix nodes of two libxml2 documents.
  if (child.m_doc != m_doc || c->doc != parent->doc) {
    throw ComError(hr::kInvalidArg, L"the node belongs to another document");
  }
  const bool toDocument = parent->type == XML_DOCUMENT_NODE;
  if (parent->type != XML_ELEMENT_NODE && !toDocument) {
    throw ComError(hr::kFail, L"this node cannot have children");
  }
  switch (c->type) {
    case XML_ELEMENT_NODE:
      // A document may hold only one element at its top level, but comments and processing
      // instructions beside it.
      if (toDocument && xmlDocGetRootElement(parent->doc) != nullptr) {
        throw ComError(hr::kFail, L"the document already has a root element");
      }
      break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (toDocument) throw ComError(hr::kFail, L"text cannot be a child of the document");
      break;
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      break;
    default:
      throw ComError(hr::kFail, L"this node cannot be appended");
  }
  // The walk starts at the parent itself, so appending a node to itself is refused too. A cycle in
  // the links would keep tree walks from ending.
  for (xmlNodePtr up = parent; up != nullptr; up = up->parent) {
    if (up == c) throw ComError(hr::kFail, L"a node cannot be appended into its own subtree");
  }
  // All checks come before this step, so a refused call leaves both trees as they were. Nothing
  // can throw between unlinking and linking, and the node need not go into loose.
  if (c->parent != nullptr) xmlUnlinkNode(c);
  LinkLastChild(parent, c);
  return child;
}

Document Node::OwnerDocument() const {
  Require();
  // The new Document works on the same state, so its settings and loads affect this one as well.
  return Document(m_doc);
}

std::vector<Node> Node::SelectNodes(std::wstring_view xpath) const {
  xmlNodePtr context = Raw(Require());
  InitLibrary();
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(
      xmlXPathNewContext(context->doc), &xmlXPathFreeContext);
  if (!ctx) throw ComError(hr::kOutOfMemory, L"cannot create an XPath context");
  // Relative expressions start from this node, while those beginning with "/" start from its
  // document, which may be a retired one.
  ctx->node = context;
  for (const auto& [prefix, uri] : m_doc->namespaces) {
    xmlXPathRegisterNs(ctx.get(), Bytes(prefix), Bytes(uri));
  }
  XPathSink sink;
  // The sink must be in place before compiling, since both compiling and evaluating report through
  // it.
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
  // Expressions such as "count(a)" evaluate without error but give a number, so they are refused
  // here.
  if (result->type != XPATH_NODESET) throw fail(L"it does not return a node set");

  std::vector<Node> nodes;
  xmlNodeSetPtr set = result->nodesetval;
  if (set == nullptr) return nodes;
  // Puts the nodes in document order, which an XPath result does not promise; SelectSingleNode
  // relies on it to return the first match.
  xmlXPathNodeSetSort(set);
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNodePtr n = set->nodeTab[i];
    // An expression like "namespace::*" gives namespace entries that belong to the result and are
    // freed with it, so no handle to them may get out.
    if (IsSupportedType(n->type)) nodes.push_back(Node(m_doc, n));
  }
  return nodes;
}

// Evaluates the whole query and takes its first node. No match gives a null node, while a bad
// expression throws as in SelectNodes.
Node Node::SelectSingleNode(std::wstring_view xpath) const {
  std::vector<Node> nodes = SelectNodes(xpath);
  return nodes.empty() ? Node() : nodes.front();
}

// ---- Document -----------------------------------------------------------------------------

Document::Document() : m_doc(std::make_shared<detail::DocData>()) { InitLibrary(); }

bool Document::Load(std::wstring_view path) {
  const std::string native = plat::ToNativePath(path);
  std::string bytes;
  std::string why;
  // A FIFO or a device would block or never end: only regular files are read.
  if (!plat::ReadRegularInput(native, bytes, why)) {
    // The error number is read first, before later calls can change it.
    const uint32_t code = plat::LastWinError();
    // After a failed read the document is empty, not the previous one. Nodes held from the old
    // tree stay valid.
    m_doc->Replace(xmlNewDoc(BAD_CAST "1.0"));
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
    // The mark takes bytes 0 to 2 and "<?xml" bytes 3 to 7, so when both are present "?>" cannot
    // be found before byte 8 and the length end - 8 is not negative.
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
  xmlDocPtr next = ParseBytes(bytes, forced, m_doc->preserveWhiteSpace, m_doc->parseError);
  // A failed parse also leaves an empty document, so later calls find a tree without a root
  // instead of a null pointer.
  m_doc->Replace(next != nullptr ? next : xmlNewDoc(BAD_CAST "1.0"));
  m_doc->loadedWithDeclaration = next != nullptr && StartsWithDeclaration(bytes);
  return next != nullptr;
}

bool Document::LoadXml(std::wstring_view text) {
  const std::string bytes = Utf8(text);
  // The bytes were just made from wide text, so they are UTF-8 whatever a declaration in the text
  // says; encoding="UTF-16" there must not be followed.
  xmlDocPtr next = ParseBytes(bytes, "UTF-8", m_doc->preserveWhiteSpace, m_doc->parseError);
  m_doc->Replace(next != nullptr ? next : xmlNewDoc(BAD_CAST "1.0"));
  m_doc->loadedWithDeclaration = next != nullptr && StartsWithDeclaration(bytes);
  if (next != nullptr && next->encoding != nullptr) {
    // The text was decoded already; saving it writes UTF-8.
    xmlFree(const_cast<xmlChar*>(next->encoding));
    next->encoding = nullptr;
  }
  return next != nullptr;
}

const ParseError& Document::GetParseError() const { return m_doc->parseError; }

const std::wstring& Document::GetLoadWarning() const { return m_doc->loadWarning; }

void Document::SetPreserveWhiteSpace(bool preserve) { m_doc->preserveWhiteSpace = preserve; }

void Document::SetSelectionNamespaces(std::wstring_view declarations) {
  const std::string text = Utf8(declarations);
  // Results are gathered here and stored only at the end, so a declaration that does not parse
  // throws and leaves the earlier namespaces in force.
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
  // Each round reads one declaration: "xmlns:a='u1' xmlns:b='u2'" gives the pairs (a, u1) and (b,
  // u2). Blanks around "=" are refused, as the character after the prefix must be "=" and the one
  // after that a quote.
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

Node Document::AsNode() const { return Node(m_doc, m_doc->doc); }

// An empty document, as after a failed load, gives a null node.
Node Document::DocumentElement() const {
  xmlNodePtr root = xmlDocGetRootElement(m_doc->doc);
  return root != nullptr ? Node(m_doc, root) : Node();
}

Node Document::CreateElement(std::wstring_view name) {
  const std::string key = Utf8(name);
  if (!IsValidName(key)) {
    throw ComError(hr::kFail, L"'" + std::wstring(name) + L"' is not a valid element name");
  }
  // No namespace is attached: a name such as "p:x" is kept whole as the element's name.
  xmlNodePtr n = xmlNewDocNode(m_doc->doc, nullptr, Bytes(key), nullptr);
  // A new node has no parent yet, so loose owns it. Once it has been appended it stays in the
  // list, but the destructor passes over it because it then has a parent.
  m_doc->loose.push_back(n);
  return Node(m_doc, n);
}

Node Document::CreateTextNode(std::wstring_view text) {
  xmlNodePtr n = xmlNewDocText(m_doc->doc, Bytes(Utf8(text)));
  m_doc->loose.push_back(n);
  return Node(m_doc, n);
}

Node Document::CreateProcessingInstruction(std::wstring_view target, std::wstring_view data) {
  const std::string key = Utf8(target);
  if (!IsValidName(key)) {
    throw ComError(hr::kFail, L"'" + std::wstring(target) + L"' is not a valid target");
  }
  xmlNodePtr n = xmlNewDocPI(m_doc->doc, Bytes(key), Bytes(Utf8(data)));
  m_doc->loose.push_back(n);
  return Node(m_doc, n);
}

std::vector<Node> Document::SelectNodes(std::wstring_view xpath) const {
  return AsNode().SelectNodes(xpath);
}

Node Document::SelectSingleNode(std::wstring_view xpath) const {
  return AsNode().SelectSingleNode(xpath);
}

// The declaration comes from one of two places. If the load saw one, libxml2 writes it anew with
// the document's encoding. Otherwise a first child that is a processing instruction named "xml"
// serves as the declaration, and only its encoding is read, so that the bytes match what it says.
// With neither, the output is UTF-8 without a declaration.
std::string Document::SaveToBytes() const {
  xmlDocPtr doc = m_doc->doc;
  std::string encoding;
  int options = XML_SAVE_NO_DECL;
  if (m_doc->loadedWithDeclaration) {
    options = 0;
    if (doc->encoding != nullptr) encoding = reinterpret_cast<const char*>(doc->encoding);
  } else if (doc->children != nullptr && doc->children->type == XML_PI_NODE &&
             xmlStrcasecmp(doc->children->name, BAD_CAST "xml") == 0) {
    encoding = PseudoAttribute(reinterpret_cast<const char*>(doc->children->content), "encoding");
  }
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
  xmlSaveCtxtPtr save =
      xmlSaveToBuffer(buffer.get(), encoding.empty() ? "UTF-8" : encoding.c_str(), options);
  // libxml2 gives null here for an encoding it does not know.
  if (save == nullptr) {
    throw ComError(hr::kFail, L"cannot save in the encoding '" + plat::FromUtf8(encoding) + L"'");
  }
  xmlSaveDoc(save, doc);
  // Closing flushes the remaining output into the buffer, so the buffer may be read only
  // afterwards.
  xmlSaveClose(save);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

void Document::Save(std::wstring_view path) const {
  // The bytes are made before the file is opened, because opening with "wb" empties it: a failure
  // to serialise leaves the old file whole.
  const std::string bytes = SaveToBytes();
  const std::string native = plat::ToNativePath(path);
  std::FILE* file = std::fopen(native.c_str(), "wb");
  if (file == nullptr) {
    throw ComError(hr::FromWin32(plat::LastWinError()), L"cannot write " + std::wstring(path));
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The write's error is saved before fclose, which may set another one.
  const uint32_t writeError = written ? 0 : plat::LastWinError();
  // fclose comes first in the test so that it runs even after a failed write. Buffered data may
  // reach the disk only here, so its result counts as part of the write.
  if (std::fclose(file) != 0 || !written) {
    const uint32_t code = writeError ? writeError : plat::LastWinError();
    throw ComError(hr::FromWin32(code ? code : plat::winerr::kGenFailure),
                   L"cannot write " + std::wstring(path));
  }
}

// UTF-8 is only the step on the way to wide text, so the document's own encoding plays no part. A
// declaration that was loaded is left out, but an "xml" processing instruction created as a node
// is written like other nodes.
std::wstring Document::Xml() const {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
  if (save == nullptr) throw ComError(hr::kFail, L"cannot serialise the document");
  xmlSaveDoc(save, m_doc->doc);
  xmlSaveClose(save);
  return plat::FromUtf8(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                                         static_cast<size_t>(xmlBufferLength(buffer.get()))));
}

}  // namespace xml
