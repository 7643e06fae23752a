// Loading into the compact storage: libxml2 parses (encodings, well-formedness, its error
// texts and positions) and its SAX2 callbacks write the records directly, without a libxml2
// tree. White-space-only text is dropped as it arrives unless white space is preserved.
#include "platform/base/text_codec.h"
#include "platform/xml/xml_store.h"

#include <libxml/parser.h>
#include <libxml/SAX2.h>

#include <algorithm>
#include <cstring>

namespace xml::detail {

namespace {

using plat::ComError;
namespace hr = plat::hr;

std::wstring ErrorText(const xmlError* error) {
  if (error == nullptr || error->message == nullptr) return L"unknown error";
  std::wstring text = plat::FromUtf8(error->message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

// Parse-time state of the calling thread: libxml2's error callback reaches it through this.
struct ParseSink {
  bool sawDoctype = false;
  bool tooLarge = false;
  bool hasError = false;
  int code = 0;
  int line = 0;
  int column = 0;
  std::wstring text;
};
thread_local ParseSink* t_parseSink = nullptr;

void OnDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  if (t_parseSink != nullptr) t_parseSink->sawDoctype = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void OnParseError(void*, xmlErrorPtr error) {
  if (t_parseSink == nullptr || t_parseSink->hasError || error == nullptr) return;
  if (error->level == XML_ERR_WARNING) return;
  t_parseSink->hasError = true;
  t_parseSink->code = error->code;
  t_parseSink->line = error->line;
  t_parseSink->column = error->int2;
  t_parseSink->text = ErrorText(error);
}

bool IsBlank(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

const char* Chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

std::string_view View(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(Chars(text));
}

class Builder {
 public:
  Builder(DocData& doc, bool preserveAll) : m_doc(doc), m_preserveAll(preserveAll) {
    m_open.push_back({doc.DocNode(), -1});
  }

  void StartElement(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount,
                    const xmlChar** attributes) {
    CloseText();
    const uint32_t node = m_doc.NewNode(NodeType::Element);
    m_doc.nodes[node].a = Name(local, prefix, uri);
    int space = m_open.back().space;
    uint32_t last = 0;
    auto add = [&](uint32_t name, std::string_view value) {
      const auto index = static_cast<uint32_t>(m_doc.attrs.size());
      m_doc.attrs.push_back({name, Text(value), 0});
      if (last != 0) {
        m_doc.attrs[last].next = index;
      } else {
        m_doc.nodes[node].b = index;
      }
      last = index;
    };
    for (int i = 0; i < namespaceCount; ++i) {
      const std::string_view href = View(namespaces[2 * i + 1]);
      add(m_doc.Intern(View(namespaces[2 * i]), href, true), href);
    }
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** at = attributes + 5 * i;
      std::string_view value(Chars(at[3]), static_cast<size_t>(at[4] - at[3]));
      // Without entity substitution libxml2 hands a '&' of the value on as "&#38;".
      std::string decoded;
      if (value.find('&') != std::string_view::npos) {
        decoded.assign(value);
        for (size_t p = 0; (p = decoded.find("&#38;", p)) != std::string::npos; ++p) {
          decoded.replace(p, 5, "&");
        }
        value = decoded;
      }
      add(Name(at[0], at[1], at[2]), value);
      if (at[1] != nullptr && std::strcmp(Chars(at[1]), "xml") == 0 &&
          std::strcmp(Chars(at[0]), "space") == 0) {
        if (value == "preserve") {
          space = 1;
        } else if (value == "default") {
          space = 0;
        }
      }
    }
    m_doc.LinkLast(m_open.back().node, node);
    m_open.push_back({node, space});
  }

  void EndElement() {
    CloseText();
    if (m_open.size() > 1) m_open.pop_back();
  }

  void Characters(const xmlChar* text, int size) {
    if (m_pending != Pending::Text) {
      CloseText();
      m_pending = Pending::Text;
      m_pendingBlank = true;
    }
    if (m_pendingBlank) m_pendingBlank = IsBlank(Chars(text), static_cast<size_t>(size));
    Append(Chars(text), static_cast<size_t>(size));
  }

  // Consecutive CDATA sections become one node, as in libxml2's own trees.
  void CData(const xmlChar* text, int size) {
    if (m_pending != Pending::CData) {
      CloseText();
      m_pending = Pending::CData;
    }
    Append(Chars(text), static_cast<size_t>(size));
  }

  void Comment(const xmlChar* text) {
    CloseText();
    AddLeaf(NodeType::Comment, Text(View(text)));
  }

  void ProcessingInstruction(const xmlChar* target, const xmlChar* data) {
    CloseText();
    const uint32_t name = m_doc.Intern(View(target), {}, false);
    const uint32_t node = AddLeaf(NodeType::ProcessingInstruction, name);
    // No data at all (b = 0) is kept apart from empty data: it saves without the blank.
    if (data != nullptr) m_doc.nodes[node].b = Text(View(data));
  }

  void Finish() { CloseText(); }

  bool TooLarge() const { return m_tooLarge; }

 private:
  struct Open {
    uint32_t node;
    int space;  // xml:space in force: 1 preserve, 0 default, -1 unsaid
  };
  struct CacheEntry {
    const xmlChar* local = nullptr;
    const xmlChar* prefix = nullptr;
    uint32_t id = 0;
  };

  // Element and attribute names come from the parser's dictionary: the same pointers for the
  // same names, so most lookups end in this small cache. The URI is compared as text.
  uint32_t Name(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    const auto key = reinterpret_cast<uintptr_t>(local) ^ (reinterpret_cast<uintptr_t>(prefix) << 1);
    CacheEntry& entry = m_cache[(key >> 4) % std::size(m_cache)];
    const std::string_view uriText = View(uri);
    if (entry.local == local && entry.prefix == prefix && entry.id != 0 &&
        m_doc.names[entry.id].uri == uriText) {
      return entry.id;
    }
    std::string qname;
    if (prefix != nullptr) {
      qname.assign(Chars(prefix));
      qname += ':';
    }
    qname += Chars(local);
    entry = {local, prefix, m_doc.Intern(qname, uriText, false)};
    return entry.id;
  }

  uint32_t AddLeaf(NodeType type, uint32_t a) {
    const uint32_t node = m_doc.NewNode(type);
    m_doc.nodes[node].a = a;
    m_doc.LinkLast(m_open.back().node, node);
    return node;
  }

  void Append(const char* text, size_t size) {
    if (!m_doc.text.Fits(m_text.size() + size)) {
      m_tooLarge = true;
      return;
    }
    m_text.append(text, size);
  }

  uint32_t Text(std::string_view value) {
    if (!m_doc.text.Fits(value.size() + 1)) {
      m_tooLarge = true;
      return 0;
    }
    return m_doc.AddText(value);
  }

  // Ends the text or CDATA node the last characters built. Text is kept, or dropped when it
  // is white space only and neither the document nor an xml:space says to keep it; it is
  // gathered apart, so that the white space between elements is never stored.
  void CloseText() {
    const Pending pending = m_pending;
    if (pending == Pending::None) return;
    m_pending = Pending::None;
    if (pending == Pending::Text && m_pendingBlank && !m_preserveAll && m_open.back().space != 1) {
      m_text.clear();
      return;
    }
    AddLeaf(pending == Pending::Text ? NodeType::Text : NodeType::CData, Text(m_text));
    m_text.clear();
  }

  DocData& m_doc;
  const bool m_preserveAll;
  std::vector<Open> m_open;
  enum class Pending { None, Text, CData } m_pending = Pending::None;
  bool m_pendingBlank = true;
  bool m_tooLarge = false;
  std::string m_text;  // the characters of the pending node
  CacheEntry m_cache[256];
};

Builder& Of(void* context) {
  return *static_cast<Builder*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void StopIfTooLarge(void* context) {
  if (Of(context).TooLarge()) xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void OnStartElement(void* context, const xmlChar* local, const xmlChar* prefix,
                    const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                    int attributeCount, int, const xmlChar** attributes) {
  Of(context).StartElement(local, prefix, uri, namespaceCount, namespaces, attributeCount,
                           attributes);
  StopIfTooLarge(context);
}

void OnEndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  Of(context).EndElement();
}

void OnCharacters(void* context, const xmlChar* text, int size) {
  Of(context).Characters(text, size);
  StopIfTooLarge(context);
}

void OnCData(void* context, const xmlChar* text, int size) {
  Of(context).CData(text, size);
  StopIfTooLarge(context);
}

void OnComment(void* context, const xmlChar* text) {
  Of(context).Comment(text);
  StopIfTooLarge(context);
}

void OnProcessingInstruction(void* context, const xmlChar* target, const xmlChar* data) {
  Of(context).ProcessingInstruction(target, data);
  StopIfTooLarge(context);
}

// The bytes handed to libxml2 a piece at a time as it reads: reading from memory would first
// copy them whole into its buffer, a second copy of a large scenario for the length of the
// load, where a reader's buffer holds only the part being parsed.
struct PieceReader {
  std::string_view rest;
  static int Read(void* context, char* buffer, int len) {
    auto* reader = static_cast<PieceReader*>(context);
    const size_t n = std::min(reader->rest.size(), static_cast<size_t>(std::max(0, len)));
    std::memcpy(buffer, reader->rest.data(), n);
    reader->rest.remove_prefix(n);
    return static_cast<int>(n);
  }
  static int Close(void*) { return 0; }
};

}  // namespace

bool ParseInto(DocData& doc, std::string_view bytes, const char* forcedEncoding, bool reuse) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  doc.parseError = ParseError{};
  doc.BeginGeneration(reuse);
  // What the parse adds goes again when it fails.
  const size_t nodeCount = doc.nodes.size();
  const size_t attrCount = doc.attrs.size();
  const uint32_t textEnd = doc.text.End();

  if (doc.maxAttributes > 0 && FindCrowdedElement(bytes, doc.maxAttributes, doc.parseError)) {
    doc.version = "1.0";
    doc.encoding.clear();
    doc.standalone = -1;
    doc.nodes[doc.DocNode()] = NodeRec{};
    return false;
  }

  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) throw ComError(hr::kOutOfMemory, L"cannot create an XML parser");
  xmlSAXHandler* sax = ctxt->sax;
  sax->internalSubset = OnDoctype;
  sax->externalSubset = OnDoctype;
  sax->serror = OnParseError;
  sax->startElementNs = OnStartElement;
  sax->endElementNs = OnEndElement;
  sax->characters = OnCharacters;
  sax->ignorableWhitespace = OnCharacters;
  sax->cdataBlock = OnCData;
  sax->comment = OnComment;
  sax->processingInstruction = OnProcessingInstruction;
  sax->reference = nullptr;
  Builder builder(doc, doc.preserveWhiteSpace);
  ctxt->_private = &builder;

  ParseSink sink;
  t_parseSink = &sink;
  // No DTD loading, no entity substitution, no network; the parser prints nothing.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // A reader's first piece comes after the encoding is chosen: the byte-order mark that a
  // choice of UTF-8 skips in bytes already read is left out here.
  constexpr std::string_view kUtf8Mark("\xEF\xBB\xBF", 3);
  const bool utf8 = forcedEncoding != nullptr && (std::strcmp(forcedEncoding, "UTF-8") == 0 ||
                                                  std::strcmp(forcedEncoding, "utf-8") == 0);
  PieceReader reader{utf8 && bytes.substr(0, 3) == kUtf8Mark ? bytes.substr(3) : bytes};
  xmlDocPtr parsed = xmlCtxtReadIO(ctxt, PieceReader::Read, PieceReader::Close, &reader, nullptr,
                                   forcedEncoding, options);
  const bool wellFormed = ctxt->wellFormed != 0;
  t_parseSink = nullptr;
  builder.Finish();
  xmlFreeParserCtxt(ctxt);

  bool ok = true;
  if (sink.sawDoctype) {
    doc.parseError.errorCode = XML_ERR_USER_STOP;
    doc.parseError.reason = L"a document type declaration (DOCTYPE) is not allowed";
    ok = false;
  } else if (builder.TooLarge()) {
    doc.parseError.errorCode = XML_ERR_NO_MEMORY;
    doc.parseError.reason = L"the document is too large to be held";
    ok = false;
  } else if (parsed == nullptr || !wellFormed || sink.hasError) {
    doc.parseError.errorCode = sink.hasError ? sink.code : XML_ERR_DOCUMENT_EMPTY;
    doc.parseError.reason = sink.hasError ? sink.text : L"the document could not be parsed";
    doc.parseError.line = sink.line;
    doc.parseError.linePos = sink.column;
    ok = false;
  }
  doc.version = "1.0";
  doc.encoding.clear();
  doc.standalone = -1;
  if (ok) {
    if (parsed->version != nullptr) doc.version = Chars(parsed->version);
    if (parsed->encoding != nullptr) doc.encoding = Chars(parsed->encoding);
    doc.standalone = parsed->standalone;
  }
  if (parsed != nullptr) xmlFreeDoc(parsed);
  if (!ok) {
    // Nothing can hold what the failed parse made: the empty document node alone stays.
    doc.nodes.truncate(nodeCount);
    doc.types.truncate(nodeCount);
    doc.attrs.truncate(attrCount);
    doc.text.Truncate(textEnd);
    doc.nodes[doc.DocNode()] = NodeRec{};
  }
  return ok;
}

}  // namespace xml::detail
