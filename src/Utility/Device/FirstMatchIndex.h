// The first record of a list whose text field equals a value, answered from
// a map built once instead of a walk of the list per question. Readers that
// look up thousands of rows (df, the mounts file, the /dev/mapper links) use
// it so that their cost stays linear in the number of devices. The index
// reflects the list as it was when built, and its keys point into the
// records' fields: it must not outlive them or see them change.
#pragma once

#include "Utility/Device/Device.h"

#include <string_view>
#include <unordered_map>

namespace ombrix {

class FirstMatchIndex {
public:
  FirstMatchIndex(const DeviceList& list, std::string Device::*field) : list_(list) {
    first_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      first_.try_emplace((*list[i]).*field, i);
  }

  // None when no record holds the value.
  DevicePtr find(std::string_view value) const {
    auto found = first_.find(value);
    return found == first_.end() ? nullptr : list_[found->second];
  }

  // The same without taking a reference to the record.
  Device* find_record(std::string_view value) const {
    auto found = first_.find(value);
    return found == first_.end() ? nullptr : list_[found->second].get();
  }

private:
  const DeviceList& list_;
  std::unordered_map<std::string_view, size_t> first_;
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
