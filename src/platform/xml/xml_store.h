// The compact storage behind the DOM of xml.h (internal to the XML service). A document is a
// few arrays of records that grow by chunks (nothing moves, growing copies nothing): nodes as
// small fixed records linked by index, attributes as (name, value, next) records, every text
// NUL-terminated in an append-only arena, qualified names interned once per document. An
// edited value has a slot of its own in the arena, reused in place while the new value fits
// its room. Nothing is ever freed while the document lives: a node taken out of the tree
// stays, detached, for the handles that still hold it, and a new load adds a new tree (a
// generation) beside the old ones unless nobody can hold a node of them.
//
// libxml2 trees are made from this form only when libxml2 must see the document (XPath and
// saving); that mirror points back to the compact records and goes at the next edit.
#pragma once

#include "platform/base/ascii.h"
#include "platform/xml/xml.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xml::detail {

inline constexpr uint32_t kAttrFlag = 0x80000000u;   // in a Node's reference: an attribute
inline constexpr uint32_t kOwnedFlag = 0x80000000u;  // in a text reference: an edited value

// An array of records in chunks of 2^Shift: an index finds its chunk and its place in it, a
// record never moves, and growing allocates one chunk at most, copying nothing.
template <typename T, unsigned Shift>
class ChunkedArray {
 public:
  static constexpr size_t kChunk = size_t{1} << Shift;

  size_t size() const { return m_size; }
  T& operator[](size_t i) { return m_chunks[i >> Shift][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return m_chunks[i >> Shift][i & (kChunk - 1)]; }
  void push_back(const T& value) {
    if ((m_size >> Shift) == m_chunks.size()) m_chunks.emplace_back(new T[kChunk]);
    (*this)[m_size++] = value;
  }
  void push_back(T&& value) {
    if ((m_size >> Shift) == m_chunks.size()) m_chunks.emplace_back(new T[kChunk]);
    (*this)[m_size++] = std::move(value);
  }
  // Keeps the first n records (n <= size) and gives back the chunks beyond them.
  void truncate(size_t n) {
    m_size = n;
    m_chunks.resize((n + kChunk - 1) >> Shift);
  }

 private:
  std::vector<std::unique_ptr<T[]>> m_chunks;
  size_t m_size = 0;
};

// The texts of a document, NUL-terminated, in blocks that never move. A reference is an offset
// in one space of 2^31 bytes cut into pages of 64 KiB; each page knows where its bytes are, and
// a block starts on a page and spans whole pages, so that a text is one piece of memory.
class TextArena {
 public:
  static constexpr unsigned kPageShift = 16;
  static constexpr size_t kPage = size_t{1} << kPageShift;
  static constexpr size_t kLimit = 0x80000000u;  // references are 31 bits
  static constexpr size_t kBlockPages = 4;  // the usual block

  const char* At(uint32_t offset) const {
    return m_pages[offset >> kPageShift] + (offset & (kPage - 1));
  }
  char* At(uint32_t offset) { return m_pages[offset >> kPageShift] + (offset & (kPage - 1)); }
  // Whether size more bytes are sure to find room below the limit.
  bool Fits(size_t size) const { return m_end + size + (kBlockPages + 1) * kPage < kLimit; }
  // Room for size bytes in one piece; throws ComError when the space is used up.
  uint32_t Take(size_t size) {
    if (m_limit - m_end < size) NewBlock(size);
    const uint32_t offset = m_end;
    m_end += static_cast<uint32_t>(size);
    return offset;
  }
  // The offset the next bytes would take when they fit the current block.
  uint32_t End() const { return m_end; }
  // Forgets everything from offset on (an offset End gave), giving back the blocks beyond it.
  void Truncate(uint32_t offset);

 private:
  struct Block {
    uint32_t start;
    uint32_t size;
    std::unique_ptr<char[]> bytes;
  };
  void NewBlock(size_t size);

  std::vector<char*> m_pages;
  std::vector<Block> m_blocks;
  uint32_t m_end = 0;
  uint32_t m_limit = 0;
};

// An interned name: the qualified name as written, its namespace URI, and whether it stands
// for a namespace declaration (then the name is the declared prefix, empty for the default).
struct NameRec {
  std::string qname;
  std::string uri;
  bool nsDecl = false;
  std::wstring wide;    // qname as the DOM hands it out
  std::wstring folded;  // wide lower-cased in ASCII
  bool foldedIsWide = false;  // wide holds no upper-case ASCII letter: folded is wide
};

// One node. Elements: a = name, b = first attribute; processing instructions: a = target
// name, b = data text (0: none at all); texts, CDATA and comments: a = text. first and last
// are the children.
struct NodeRec {
  uint32_t parent = 0;
  uint32_t next = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t a = 0;
  uint32_t b = 0;
};

struct AttrRec {
  uint32_t name = 0;
  uint32_t value = 0;  // text reference
  uint32_t next = 0;
};

// The first node and attribute of each load: a node's generation is where its index falls.
struct Generation {
  uint32_t firstNode = 0;
  uint32_t firstAttr = 0;
  uint32_t docNode = 0;
};

// The libxml2 form of one generation's nodes, their detached ones included; every libxml2
// node's _private holds the compact reference of its node.
struct Mirror;

struct DocData {
  std::atomic<long> holders{1};  // the DocHandles on it
  ChunkedArray<NodeRec, 12> nodes;
  ChunkedArray<uint8_t, 16> types;  // NodeType of each node
  ChunkedArray<AttrRec, 13> attrs;
  TextArena text;  // NUL-terminated texts, referenced by offset
  // In chunks that never move (NameView hands out views of the strings), found by a shift and
  // a mask: every attribute looked for reads the records of the element's attributes.
  ChunkedArray<NameRec, 6> names;
  // The name SetAttribute took last (0: none): a step sets the same result attribute at each
  // of its plays, and an interned name without namespace was a valid name when it came.
  uint32_t lastSetName = 0;
  std::string scratch;  // the UTF-8 form of an edit's text, kept for the next edit
  // A bit for each interned name's folded form, by its length and its first and last
  // characters (NameBit): a name whose bit is clear is on no attribute of the document, so that
  // looking for an attribute that is not there (most attributes a step reads) ends at once.
  uint64_t nameBits[4] = {};
  static unsigned NameBit(std::wstring_view name) {
    if (name.empty()) return 0;
    const auto fold = [](wchar_t c) { return static_cast<unsigned>(plat::AsciiLower(c)); };
    return (static_cast<unsigned>(name.size()) * 31u + fold(name.front()) * 7u + fold(name.back())) & 255u;
  }
  // False when no attribute of the document can have the name, exactly or folded.
  bool MayHoldName(std::wstring_view name) const {
    const unsigned bit = NameBit(name);
    return (nameBits[bit / 64] >> (bit % 64)) & 1u;
  }
  std::unordered_map<std::string, uint32_t> nameIndex;
  std::vector<Generation> generations;

  // What the last load found in the declaration, for saving.
  std::string version = "1.0";
  std::string encoding;
  int standalone = -1;
  bool loadedWithDeclaration = false;

  std::vector<std::pair<std::string, std::string>> namespaces;  // selection namespaces
  bool preserveWhiteSpace = false;
  size_t maxAttributes = 0;  // of one element; 0: any number
  ParseError parseError;
  std::wstring loadWarning;

  std::mutex mirrorLock;
  Mirror* mirror = nullptr;

  DocData();
  ~DocData();

  // Starts a new generation with an empty document node, or starts over when no handle can
  // reach the current content (reuse).
  void BeginGeneration(bool reuse);
  uint32_t DocNode() const { return generations.back().docNode; }
  size_t GenerationOfNode(uint32_t index) const;
  size_t GenerationOfAttr(uint32_t index) const;

  uint32_t NewNode(NodeType type);
  // Links child as parent's last child (child must be unlinked).
  void LinkLast(uint32_t parent, uint32_t child);
  void Unlink(uint32_t child);
  NodeType TypeOf(uint32_t node) const { return static_cast<NodeType>(types[node]); }

  uint32_t Intern(std::string_view qname, std::string_view uri, bool nsDecl);
  // Appends a NUL-terminated text and returns its reference.
  uint32_t AddText(std::string_view utf8);
  const char* Text(uint32_t ref) const { return text.At(ref & ~kOwnedFlag); }
  // A text in a slot of its own for edits to come (an edited reference).
  uint32_t AddEditableText(std::string_view utf8);
  // Replaces the text a reference names: in its slot when it has one with room enough, else
  // in a new slot with room to grow.
  void SetText(uint32_t& ref, std::string_view utf8);

  // Whether the element (or an ancestor) says xml:space="preserve" (1), "default" (0), or
  // nothing (-1).
  int SpacePreserve(uint32_t node) const;

  // Counts the change and drops the libxml2 mirror: the tree changed.
  void Changed(xml::Write kind = xml::Write::kEdit);
  // How many changes the document has had (loads included); it never goes back, and stays at
  // kEditsRunOut once it gets there.
  static constexpr uint32_t kEditsRunOut = UINT32_MAX;
  uint32_t edits = 0;
  // How many of them were results.
  uint32_t resultEdits = 0;
};

// Builds (when missing or stale) the mirror of the generation holding ref, and returns the
// libxml2 node standing for ref (an xmlNode, xmlAttr or xmlDoc). Call with mirrorLock held.
void* MirrorNode(DocData& doc, uint32_t ref);
// The libxml2 document of the current generation's mirror. Call with mirrorLock held.
void* MirrorDocument(DocData& doc);
// Frees the mirror, if any.
void DropMirror(DocData& doc);

// Whether an element of the raw bytes has more than `most` attributes; error says which and
// where when one has.
bool FindCrowdedElement(std::string_view bytes, size_t most, ParseError& error);

// Parses bytes into a new generation of doc; false (and doc.parseError) on failure.
bool ParseInto(DocData& doc, std::string_view bytes, const char* forcedEncoding, bool reuse);

}  // namespace xml::detail
