// The variables of one manager by name: an open-addressing table of the variable objects
// themselves, found by each object's own name. The table keeps no copy of a name and allocates
// no node per variable: a slot is the object's address and 32 bits of its name's hash, so that a
// probe compares a name only where the bits agree. Linear probing, at most four fifths full,
// with backward-shift removal (no tombstones). The table owns nothing: its user deletes the
// objects, and a stored object keeps the name it was stored under for as long as it is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class CVariable;

class VariableTable {
 public:
  /// Where a name is, or where it would be added; one hash of the name serves the look-up and
  /// the insert that follows it.
  struct Place {
    size_t slot;
    uint32_t tag;
    bool found;
  };

  VariableTable() = default;
  VariableTable(const VariableTable&) = delete;
  VariableTable& operator=(const VariableTable&) = delete;

  Place Locate(std::wstring_view name) const;
  CVariable* Find(std::wstring_view name) const {
    const Place place = Locate(name);
    return place.found ? m_slots[place.slot] : nullptr;
  }
  /// The variable at a found place.
  CVariable* At(const Place& place) const { return m_slots[place.slot]; }
  /// Stores the variable (named as the located name) at the place: in place of the variable
  /// found there, else as a new entry. The place is used up: the table may have grown.
  void Put(const Place& place, CVariable* variable);
  /// Takes the variable at a found place out of the table.
  void Remove(const Place& place);

  size_t Size() const { return m_size; }
  /// Calls f(CVariable*) for every stored variable, in no particular order.
  template <typename F>
  void ForEach(F f) const {
    for (size_t i = 0; i < m_capacity; ++i) {
      if (m_slots[i] != nullptr) f(m_slots[i]);
    }
  }

  /// The hash of a name, of which a slot keeps the low 32 bits.
  static uint64_t Hash(std::wstring_view name);

 private:
  void Grow();

  std::unique_ptr<CVariable*[]> m_slots;  // null: a free slot
  std::unique_ptr<uint32_t[]> m_tags;     // the slot's hash bits; its home slot is tag & mask
  size_t m_capacity = 0;                  // a power of two, or 0
  size_t m_mask = 0;
  size_t m_size = 0;
};
