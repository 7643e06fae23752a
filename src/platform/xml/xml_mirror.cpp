// The libxml2 mirror of a document, made when libxml2 must see it (XPath, saving) and kept
// until the next edit. Children are linked by hand: xmlAddChild would merge adjacent text
// nodes, which the DOM keeps apart.
#include "platform/xml/xml_store.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstring>

namespace xml::detail {

// Turns one generation of compact records into libxml2 trees and hands out the libxml2 node
// standing for a compact reference. MirrorNode finds the generation of the reference, drops a
// mirror that does not cover it, and has Build make a new one. Build walks the main tree first and
// then each detached tree, filling tables that map a record's index to its libxml2 node, while
// _private leads back the other way. A document holds one mirror at a time, so pointers handed out
// earlier dangle once DropMirror has run.
struct Mirror {
  size_t generation = 0;
  uint32_t firstNode = 0;
  uint32_t firstAttr = 0;
  uint32_t nodeEnd = 0;  // the nodes and attributes it covers end here
  uint32_t attrEnd = 0;
  xmlDocPtr doc = nullptr;
  std::vector<xmlNodePtr> nodes;  // by index - firstNode
  std::vector<xmlAttrPtr> attrs;  // by index - firstAttr
  // Tops of the trees not reachable from doc, which DropMirror must free one by one.
  std::vector<xmlNodePtr> detached;
};

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* X(const std::string& text) { return X(text.c_str()); }

// The number itself travels in the pointer, so there is nothing to dereference or free.
void* Private(uint32_t ref) { return reinterpret_cast<void*>(static_cast<uintptr_t>(ref)); }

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

class MirrorBuilder {
 public:
  MirrorBuilder(const DocData& doc, Mirror& mirror) : m_doc(doc), m_mirror(mirror) {}

  // The subtree of top as a libxml2 tree, linked under parent when there is one.
  void Subtree(uint32_t top, xmlNodePtr parent) {
    xmlNodePtr xtop = Make(top, parent);
    uint32_t cur = top;
    xmlNodePtr xcur = xtop;
    for (;;) {
      const NodeRec& rec = m_doc.nodes[cur];
      if (rec.first != 0) {
        cur = rec.first;
        xcur = Make(cur, xcur);
        continue;
      }
      while (cur != top && m_doc.nodes[cur].next == 0) {
        cur = m_doc.nodes[cur].parent;
        xcur = xcur->parent;
      }
      if (cur == top) return;
      cur = m_doc.nodes[cur].next;
      xcur = Make(cur, xcur->parent);
    }
  }

 private:
  // The namespace of this prefix and URI in scope at x, declared on x when it is not.
  xmlNsPtr Namespace(xmlNodePtr x, const std::string& prefix, const std::string& uri) {
    const xmlChar* p = prefix.empty() ? nullptr : X(prefix);
    xmlNsPtr ns = xmlSearchNs(m_mirror.doc, x, p);
    // The nearest declaration of a prefix may bind another URI, so finding the prefix is not
    // enough.
    if (ns != nullptr && ns->href != nullptr && uri == reinterpret_cast<const char*>(ns->href)) {
      return ns;
    }
    return xmlNewNs(x, X(uri), p);
  }

  // Cuts at the first colon: "a:b" gives "a" and "b", while "item" gives an empty prefix and
  // "item".
  static void Split(const std::string& qname, std::string& prefix, std::string& local) {
    const size_t colon = qname.find(':');
    if (colon == std::string::npos) {
      prefix.clear();
      local = qname;
    } else {
      prefix = qname.substr(0, colon);
      local = qname.substr(colon + 1);
    }
  }

  xmlNodePtr Element(uint32_t index, xmlNodePtr parent) {
    const NodeRec& rec = m_doc.nodes[index];
    const NameRec& name = m_doc.names[rec.a];
    std::string prefix, local;
    // A name without namespace keeps its colon as written (as a created "a:b" element).
    if (name.uri.empty()) {
      local = name.qname;
    } else {
      Split(name.qname, prefix, local);
    }
    xmlNodePtr x = xmlNewDocNode(m_mirror.doc, nullptr, X(local), nullptr);
    // Linked before any namespace is looked up, because xmlSearchNs climbs the parents to find
    // declarations made further up.
    if (parent != nullptr) LinkLastChild(parent, x);
    // Declarations go first, in a pass of their own, since the element's name and its other
    // attributes may use a prefix declared anywhere in the list.
    for (uint32_t a = rec.b; a != 0; a = m_doc.attrs[a].next) {
      const NameRec& attrName = m_doc.names[m_doc.attrs[a].name];
      if (!attrName.nsDecl) continue;
      xmlNewNs(x, X(m_doc.Text(m_doc.attrs[a].value)),
               attrName.qname.empty() ? nullptr : X(attrName.qname));
    }
    if (!name.uri.empty()) {
      xmlNsPtr ns = Namespace(x, prefix, name.uri);
      if (ns != nullptr) {
        xmlSetNs(x, ns);
      } else {
        // xmlNewNs returns null when x itself already declares the prefix with another URI. The
        // element then keeps its whole qualified name, colon included, without a namespace.
        xmlNodeSetName(x, X(name.qname));
      }
    }
    for (uint32_t a = rec.b; a != 0; a = m_doc.attrs[a].next) {
      const AttrRec& attr = m_doc.attrs[a];
      const NameRec& attrName = m_doc.names[attr.name];
      // A declaration becomes an xmlNs and not an xmlAttr, so its slot in attrs stays null and
      // MirrorNode returns null for it.
      if (attrName.nsDecl) continue;
      xmlAttrPtr xa = nullptr;
      const xmlChar* value = X(m_doc.Text(attr.value));
      if (!attrName.uri.empty()) {
        Split(attrName.qname, prefix, local);
        xmlNsPtr ns = Namespace(x, prefix, attrName.uri);
        xa = ns != nullptr ? xmlNewNsProp(x, ns, X(local), value)
                           : xmlNewNsProp(x, nullptr, X(attrName.qname), value);
      } else {
        xa = xmlNewNsProp(x, nullptr, X(attrName.qname), value);
      }
      // The flag tells attribute 5 (0x80000005) from node 5, as both are numbered from their own
      // arrays.
      xa->_private = Private(kAttrFlag | a);
      m_mirror.attrs[a - m_mirror.firstAttr] = xa;
    }
    return x;
  }

  xmlNodePtr Make(uint32_t index, xmlNodePtr parent) {
    // Build has already made the xmlDoc and filled its slot and _private. The cast works because
    // xmlDoc starts with the same link fields as xmlNode.
    if (index == m_doc.generations[m_mirror.generation].docNode) {
      return reinterpret_cast<xmlNodePtr>(m_mirror.doc);
    }
    const NodeRec& rec = m_doc.nodes[index];
    xmlNodePtr x = nullptr;
    switch (m_doc.TypeOf(index)) {
      case NodeType::Element:
        x = Element(index, parent);
        break;
      case NodeType::Text:
        x = xmlNewDocText(m_mirror.doc, X(m_doc.Text(rec.a)));
        break;
      case NodeType::CData: {
        const char* text = m_doc.Text(rec.a);
        x = xmlNewCDataBlock(m_mirror.doc, X(text), static_cast<int>(std::strlen(text)));
        break;
      }
      case NodeType::Comment:
        x = xmlNewDocComment(m_mirror.doc, X(m_doc.Text(rec.a)));
        break;
      case NodeType::ProcessingInstruction:
        x = xmlNewDocPI(m_mirror.doc, X(m_doc.names[rec.a].qname),
                        rec.b != 0 ? X(m_doc.Text(rec.b)) : nullptr);
        break;
      default:
        // An earlier document node: it has no place in this tree.
        x = xmlNewDocComment(m_mirror.doc, nullptr);
        break;
    }
    x->_private = Private(index);
    // Elements were linked in Element; linking one again would make it its own sibling.
    if (parent != nullptr && x->parent == nullptr) LinkLastChild(parent, x);
    m_mirror.nodes[index - m_mirror.firstNode] = x;
    return x;
  }

  const DocData& m_doc;
  Mirror& m_mirror;
};

Mirror* Build(const DocData& doc, size_t generation) {
  auto mirror = std::make_unique<Mirror>();
  const Generation& g = doc.generations[generation];
  const bool last = generation + 1 == doc.generations.size();
  mirror->generation = generation;
  mirror->firstNode = g.firstNode;
  mirror->firstAttr = g.firstAttr;
  // A generation ends where the next one starts: with first nodes 1 and 40, the earlier one has 39
  // slots and node 12 sits in slot 11. The last one ends at the current size, so nodes added later
  // fall outside it.
  mirror->nodeEnd = last ? static_cast<uint32_t>(doc.nodes.size())
                         : doc.generations[generation + 1].firstNode;
  mirror->attrEnd = last ? static_cast<uint32_t>(doc.attrs.size())
                         : doc.generations[generation + 1].firstAttr;
  mirror->nodes.assign(mirror->nodeEnd - g.firstNode, nullptr);
  mirror->attrs.assign(mirror->attrEnd - g.firstAttr, nullptr);
  // The declaration's values are kept for the latest load alone, so an earlier generation gets
  // plain defaults.
  mirror->doc = xmlNewDoc(X(last ? doc.version : std::string("1.0")));
  if (last) {
    // A copy from libxml2's own allocator, because xmlFreeDoc frees it.
    if (!doc.encoding.empty()) mirror->doc->encoding = xmlStrdup(X(doc.encoding));
    mirror->doc->standalone = doc.standalone;
  }
  mirror->doc->_private = Private(g.docNode);
  mirror->nodes[g.docNode - g.firstNode] = reinterpret_cast<xmlNodePtr>(mirror->doc);

  MirrorBuilder builder(doc, *mirror);
  builder.Subtree(g.docNode, nullptr);
  // Nodes out of the tree (created, replaced) have their own detached libxml2 trees.
  for (uint32_t i = g.firstNode; i < mirror->nodeEnd; ++i) {
    // A node with a parent is made along with the top of its tree.
    if (i == g.docNode || doc.nodes[i].parent != 0) continue;
    if (doc.TypeOf(i) == NodeType::Document) continue;
    builder.Subtree(i, nullptr);
    mirror->detached.push_back(mirror->nodes[i - g.firstNode]);
  }
  // Document order by number, for fast sorting of node sets.
  xmlXPathOrderDocElems(mirror->doc);
  return mirror.release();
}

}  // namespace

void DropMirror(DocData& doc) {
  Mirror* mirror = doc.mirror;
  if (mirror == nullptr) return;
  doc.mirror = nullptr;
  // Before xmlFreeDoc, since xmlFreeNode looks at the node's document.
  for (xmlNodePtr top : mirror->detached) xmlFreeNode(top);
  xmlFreeDoc(mirror->doc);
  delete mirror;
}

void* MirrorNode(DocData& doc, uint32_t ref) {
  const bool attribute = (ref & kAttrFlag) != 0;
  const uint32_t index = ref & ~kAttrFlag;
  const size_t generation = attribute ? doc.GenerationOfAttr(index) : doc.GenerationOfNode(index);
  Mirror* mirror = doc.mirror;
  // This notices another generation or a record added since the build, not a change to a covered
  // record; for that the mirror must already have been dropped.
  if (mirror != nullptr &&
      (mirror->generation != generation ||
       (attribute ? index >= mirror->attrEnd : index >= mirror->nodeEnd))) {
    DropMirror(doc);
    mirror = nullptr;
  }
  if (mirror == nullptr) mirror = doc.mirror = Build(doc, generation);
  return attribute ? static_cast<void*>(mirror->attrs[index - mirror->firstAttr])
                   : static_cast<void*>(mirror->nodes[index - mirror->firstNode]);
}

// The document node's slot holds the xmlDoc itself, so the result can be used as an xmlDocPtr.
void* MirrorDocument(DocData& doc) { return MirrorNode(doc, doc.DocNode()); }

}  // namespace xml::detail
