// Screen anchors and their stack.
#include "core/desk/anchor.h"

#include "core/base/qel_exception.h"

// The flag is tested because an unset anchor still holds 0, which would pass for a real position.
int32_t CAnchor::GetX() const {
  if (!m_IsSet) qel::Throw(CQelException::kResource, L"anchor not set");
  return m_X;
}

int32_t CAnchor::GetY() const {
  if (!m_IsSet) qel::Throw(CQelException::kResource, L"anchor not set");
  return m_Y;
}

// The stack owns the added anchor; the returned pointer is valid until PopAnchorOf or FreeAnchors
// deletes it.
CAnchor* CurrentAnchorOf(std::vector<CAnchor*>& anchors) {
  if (anchors.empty()) anchors.push_back(new CAnchor(true, 0, 0));
  return anchors.back();
}

void PopAnchorOf(std::vector<CAnchor*>& anchors) {
  if (anchors.empty()) {
    qel::Throw(CQelException::kSystem, L"Cannot delete the anchor");
  }
  delete anchors.back();
  anchors.pop_back();
}

void FreeAnchors(std::vector<CAnchor*>& anchors) {
  for (CAnchor* anchor : anchors) delete anchor;
  // Drops the freed pointers, so CurrentAnchorOf can start the stack again.
  anchors.clear();
}
