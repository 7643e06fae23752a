// The XML document service of the player: a small DOM with the behaviour scripts rely on from
// the Windows XML DOM (load from a file in any declared encoding, typed values, attribute maps,
// editing, saving, namespace-aware XPath 1.0 selection). libxml2 parses, evaluates XPath and
// serialises; the documents themselves are kept in a compact form of this layer (a scenario of
// 100,000 steps is held in little more than the size of its file). Loading is closed to the
// outside world: a document with a DOCTYPE is refused, no entity is ever expanded or fetched
// and nothing is read from the network. A node handle keeps its document alive.
// Failures of operations that the Windows DOM reports as COM errors throw plat::ComError.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plat {

using HRESULT = int32_t;

namespace hr {
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFalse = 1;
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);         // E_FAIL
inline constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);      // E_POINTER
inline constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);  // E_OUTOFMEMORY
inline constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);   // E_INVALIDARG
// HRESULT_FROM_WIN32: a Windows error number as a failure HRESULT.
constexpr HRESULT FromWin32(uint32_t code) {
  return code == 0 ? kOk : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}
}  // namespace hr

// A failed COM call: the HRESULT and the error description the failing object gave.
class ComError : public std::exception {
 public:
  explicit ComError(HRESULT code, std::wstring description = {});
  HRESULT Error() const { return m_code; }
  const std::wstring& Description() const { return m_description; }
  // "COM error 0x80004005: " and the description, in UTF-8.
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  HRESULT m_code;
  std::wstring m_description;
  std::string m_what;
};

}  // namespace plat

namespace xml {

namespace detail {
struct DocData;
void Retain(DocData* doc) noexcept;
void Drop(DocData* doc) noexcept;  // frees the document with its last holder
long Holders(const DocData* doc) noexcept;

// A counted hold on a document's storage, one pointer wide: a scenario keeps one node handle in
// each of its steps.
class DocHandle {
 public:
  DocHandle() = default;
  explicit DocHandle(DocData* adopted) noexcept : m_doc(adopted) {}  // takes the first hold
  DocHandle(const DocHandle& other) noexcept : m_doc(other.m_doc) {
    if (m_doc != nullptr) Retain(m_doc);
  }
  DocHandle(DocHandle&& other) noexcept : m_doc(other.m_doc) { other.m_doc = nullptr; }
  DocHandle& operator=(DocHandle other) noexcept {
    DocData* kept = m_doc;
    m_doc = other.m_doc;
    other.m_doc = kept;
    return *this;
  }
  ~DocHandle() {
    if (m_doc != nullptr) Drop(m_doc);
  }
  DocData* operator->() const { return m_doc; }
  DocData& operator*() const { return *m_doc; }
  DocData* get() const { return m_doc; }
  explicit operator bool() const { return m_doc != nullptr; }
  bool operator==(const DocHandle& other) const { return m_doc == other.m_doc; }
  long use_count() const { return m_doc != nullptr ? Holders(m_doc) : 0; }

 private:
  DocData* m_doc = nullptr;
};
}  // namespace detail

class Document;

// DOM node types, numbered as the Windows DOM numbers them.
enum class NodeType {
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
};

// What a change of an attribute is: an edit, or a result written for whoever reads the document
// later (a step's outcome), which nobody reading the document's other attributes looks at.
enum class Write { kEdit, kResult };

// One node of a document. A default-constructed handle is null; every operation on a null
// handle throws ComError E_POINTER. Handles stay valid while they exist: nodes taken out of the
// tree (replaced children) live on, detached, until the document itself goes.
class Node {
 public:
  Node() = default;

  bool IsNull() const { return m_ref == 0; }
  explicit operator bool() const { return m_ref != 0; }
  bool operator==(const Node& other) const {
    return m_ref == other.m_ref && m_doc == other.m_doc;
  }

  NodeType Type() const;
  // The qualified name as written ("a:item"); "#text", "#cdata-section", "#comment" and
  // "#document" for those nodes; the target of a processing instruction.
  std::wstring Name() const;
  // The same without a copy: the text lives as long as the document.
  std::wstring_view NameView() const;
  // The namespace URI of an element or attribute; empty when it has none.
  std::wstring NamespaceUri() const;
  // Attribute value, text of a text, CDATA, comment or processing-instruction node; empty for
  // elements and the document.
  std::wstring Value() const;
  // The same in UTF-8 without a copy; valid until the document is edited or loaded again.
  std::string_view ValueUtf8() const;
  // An attribute's value in UTF-8, NUL-terminated, when it is a text that stays as it is for
  // as long as the document lives: one it was loaded with or an attribute was made with (an
  // edit gives the attribute a text of its own and leaves that one). Null for a value edited
  // since, and for other nodes.
  const char* LastingValueUtf8() const;
  // The typed value as text: for an element (or the document) all its descendant text and CDATA
  // in document order, with the white space at both ends removed unless the document preserves
  // white space or the element is inside xml:space="preserve"; for other nodes their value.
  std::wstring TypedValue() const;
  // Element: its children are replaced by one text node; other nodes: their value is set.
  void SetTypedValue(std::wstring_view text);

  Node Parent() const;
  // Attributes have no children here; their value is their text.
  Node FirstChild() const;
  Node NextSibling() const;
  std::vector<Node> Children() const;

  // The attribute map of an element in document order (namespace declarations are not part of
  // it); empty for other nodes.
  std::vector<Node> Attributes() const;
  // The same walk without a handle for each: the name and the UTF-8 value (valid until the
  // document is edited) of each attribute in document order; nothing for other nodes.
  template <typename Visit>
  void ForEachAttribute(Visit&& visit) const {
    VisitAttributes(
        [](void* context, std::wstring_view name, std::string_view value) {
          (*static_cast<std::remove_reference_t<Visit>*>(context))(name, value);
        },
        &visit);
  }
  bool HasAttributeMap() const { return Type() == NodeType::Element; }
  // The attribute of exactly this qualified name, or a null handle.
  Node GetAttributeNode(std::wstring_view name) const;
  // The first attribute whose qualified name is the name; foldAsciiCase compares each
  // attribute's name lower-cased in ASCII (the name itself as given). A null handle when none.
  Node FindAttribute(std::wstring_view name, bool foldAsciiCase) const;
  // In one pass: the attribute of exactly this name, else the first whose ASCII-lower-cased
  // name is the name; a null handle when neither.
  Node FindAttributeExactOrFolded(std::wstring_view name) const;
  // Creates the attribute, or replaces the value of the one of the same qualified name.
  // Throws ComError E_FAIL for a name that is not an XML name or for a node that is no element.
  // It changes the document, not the handle: const.
  void SetAttribute(std::wstring_view name, std::wstring_view value, Write kind = Write::kEdit) const;
  // The same with the value the attribute node holds (of any document). A new attribute of
  // this document stands on the text of an attribute that was never edited, without a copy.
  void SetAttributeToValueOf(std::wstring_view name, const Node& attribute,
                             Write kind = Write::kEdit) const;
  // How many changes the node's document has had, loads included: while it stays the same,
  // nothing in the document was changed, so that what was read from it before still stands.
  // Writing a value an attribute already holds is no change. 0, which never equals an earlier
  // count, for a null handle and for a document whose count has run out (after 2^32 - 1
  // changes).
  uint32_t DocumentEdits() const;
  // The same count without the results written (Write::kResult): while it stays the same,
  // whatever was read from the document apart from results still stands, however many results
  // were written since. 0 as above.
  uint32_t EditsBesideResults() const;

  // Appends a node of the same document as the last child (moving it when it sits elsewhere)
  // and returns it. Throws ComError E_INVALIDARG for a node of another document and E_FAIL for
  // an append the DOM forbids (a second root element, a node into its own subtree, text at the
  // document level, children of an attribute).
  Node AppendChild(const Node& child);

  Document OwnerDocument() const;

  // XPath 1.0 from this node, with the document's selection namespaces. SelectNodes returns the
  // matching nodes in document order; SelectSingleNode the first, or a null handle. Throws
  // ComError E_FAIL for an expression that does not parse, names an undeclared prefix or does
  // not give a node set.
  std::vector<Node> SelectNodes(std::wstring_view xpath) const;
  Node SelectSingleNode(std::wstring_view xpath) const;

 private:
  friend class Document;
  friend struct detail::DocData;
  Node(detail::DocHandle doc, uint32_t ref) : m_doc(std::move(doc)), m_ref(ref) {}
  void VisitAttributes(void (*visit)(void*, std::wstring_view, std::string_view),
                       void* context) const;
  uint32_t Require() const;

  detail::DocHandle m_doc;
  // The node's place in the document's storage: 0 for none, the attribute flag and an index
  // into the attributes, or an index into the nodes.
  uint32_t m_ref = 0;
};

// The error number of a load refused because an element has more attributes than the
// document's bound (Document::SetMaxAttributes).
inline constexpr int32_t kErrorCrowdedElement = -2;

// The reason a load failed.
struct ParseError {
  int32_t errorCode = 0;  // 0 after a successful load; the parser's error number otherwise
  std::wstring reason;
  int32_t line = 0;
  int32_t linePos = 0;
};

// A document. Copies share the same document (as references to one DOM object do).
class Document {
 public:
  // An empty document without declaration.
  Document();

  // Loads a file (a Windows-style path, converted at the file-system call). The bytes may be
  // UTF-8 with or without byte-order mark, UTF-16 with byte-order mark, or any encoding the
  // declaration names (Windows-1252 included). On failure the document is empty, ParseError says
  // why and the result is false. Handles into the previous content stay valid.
  bool Load(std::wstring_view path);
  // The same for bytes in memory.
  bool LoadBytes(std::string_view bytes);
  // Loads text; an encoding declaration in it is not followed (the text is already decoded).
  bool LoadXml(std::wstring_view text);
  const ParseError& GetParseError() const;
  /// What the last load accepted but found contradictory (a UTF-8 byte-order mark with another
  /// declared encoding: the mark wins); empty when nothing.
  const std::wstring& GetLoadWarning() const;

  // An element with more attributes than this (0: any number) fails the loads from now on,
  // before the bytes are parsed, with kErrorCrowdedElement and the element's line.
  void SetMaxAttributes(size_t most);

  // When true, white-space-only text nodes are kept at load time and typed values are not
  // trimmed. Off by default, as in the Windows DOM.
  void SetPreserveWhiteSpace(bool preserve);

  // "xmlns:a='uri' xmlns:b=\"uri\"": the prefixes XPath expressions may use. Throws ComError
  // E_FAIL for text of another form.
  void SetSelectionNamespaces(std::wstring_view declarations);

  Node AsNode() const;
  // The root element, or a null handle.
  Node DocumentElement() const;
  // New nodes belong to the document but sit nowhere until appended. An element or attribute
  // name that is not an XML name throws ComError E_FAIL.
  Node CreateElement(std::wstring_view name);
  Node CreateTextNode(std::wstring_view text);
  // A processing instruction. One with the target "xml" appended first to the document acts as
  // its declaration: saving writes it as it stands and encodes the document in the encoding its
  // data names (UTF-8 when none).
  Node CreateProcessingInstruction(std::wstring_view target, std::wstring_view data);
  Node AppendChild(const Node& child) { return AsNode().AppendChild(child); }

  std::vector<Node> SelectNodes(std::wstring_view xpath) const;
  Node SelectSingleNode(std::wstring_view xpath) const;

  // The serialised document: a loaded document with its declaration (when it had one) in the
  // encoding it declared, UTF-8 otherwise; a built one as described at
  // CreateProcessingInstruction.
  std::string SaveToBytes() const;
  // Writes SaveToBytes to a file (Windows-style path), replacing it. Throws ComError with the
  // HRESULT of the Windows error when the file cannot be written.
  void Save(std::wstring_view path) const;
  // The serialised document as text, without declaration.
  std::wstring Xml() const;

 private:
  friend class Node;
  explicit Document(detail::DocHandle doc) : m_doc(std::move(doc)) {}

  detail::DocHandle m_doc;
};

}  // namespace xml
