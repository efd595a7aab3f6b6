// The records read from one record file of the key-directory card, in the
// order of the file; every record taken is kept, valid or not.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

template <class Record>
class RecordList {
public:
    void Append(Record record) { records_.push_back(std::move(record)); }
    std::size_t Count() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }
    typename std::vector<Record>::const_iterator begin() const { return records_.begin(); }
    typename std::vector<Record>::const_iterator end() const { return records_.end(); }

protected:
    // The first record that fulfils the predicate; null when none.
    template <class Predicate>
    const Record* FindFirst(Predicate predicate) const {
        const auto found = std::find_if(records_.begin(), records_.end(), predicate);
        return found != records_.end() ? &*found : nullptr;
    }

    std::vector<Record> records_;
};
