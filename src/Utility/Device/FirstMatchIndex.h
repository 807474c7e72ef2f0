// The first record of a list whose text field equals a value, answered from
// a map built once instead of a walk of the list per question. Readers that
// look up thousands of rows (df, the mounts file, the /dev/mapper links) use
// it so that their cost stays linear in the number of devices. The index
// reflects the list as it was when built, and its keys point into the
// records' fields: it must not outlive them or see them change.
#pragma once

#include "Utility/Device/Device.h"

#include <bit>
#include <functional>
#include <string_view>
#include <vector>

namespace ombrix {

class FirstMatchIndex {
public:
  FirstMatchIndex(const DeviceList& list, std::string Device::*field)
      : list_(list), slots_(std::bit_ceil(2 * list.size() + 2)), mask_(slots_.size() - 1) {
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string_view value = (*list[i]).*field;
      Slot& slot = slots_[probe(value)];
      if (slot.record == kEmpty)
        slot = {value, i};
    }
  }

  // None when no record holds the value.
  DevicePtr find(std::string_view value) const {
    const size_t record = slots_[probe(value)].record;
    return record == kEmpty ? nullptr : list_[record];
  }

  // The same without taking a reference to the record.
  Device* find_record(std::string_view value) const {
    const size_t record = slots_[probe(value)].record;
    return record == kEmpty ? nullptr : list_[record].get();
  }

private:
  static constexpr size_t kEmpty = static_cast<size_t>(-1);

  // One flat table, open addressing with linear probing, at most half full:
  // one allocation however long the list, and no pointer to follow per probe.
  struct Slot {
    std::string_view value;
    size_t record = kEmpty;
  };

  // The slot that holds `value`, or the empty slot where it would go.
  size_t probe(std::string_view value) const {
    size_t at = std::hash<std::string_view>{}(value)&mask_;
    while (slots_[at].record != kEmpty && slots_[at].value != value)
      at = (at + 1) & mask_;
    return at;
  }

  const DeviceList& list_;
  std::vector<Slot> slots_;
  size_t mask_;
};

// What Device::get_uuid_by_name answers for many device paths: the UUID of
// the first cached record with that path, "" without one. The cache as it
// stood when this was made; the answer is a view of the record's field.
class CachedUuids {
public:
  CachedUuids() : index_(Device::cached_list(), &Device::device) {}
  std::string_view of(std::string_view device) const {
    const Device* found = index_.find_record(device);
    return found != nullptr ? std::string_view(found->uuid) : std::string_view();
  }

private:
  FirstMatchIndex index_;
};

} // namespace ombrix
