// Lookups over the owned object lists of stores and tokens.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "cryptoki/pkcs11.h"

// The first object of the list with the handle; null when none.
template <class T>
T* FindByHandle(const std::vector<std::unique_ptr<T>>& list, CK_OBJECT_HANDLE handle) {
    for (const auto& object : list)
        if (object->GetHandle() == handle) return object.get();
    return nullptr;
}

// Deletes the first object of the list with the handle.
template <class T>
void RemoveByHandle(std::vector<std::unique_ptr<T>>& list, CK_OBJECT_HANDLE handle) {
    const auto found =
        std::find_if(list.begin(), list.end(), [handle](const auto& o) { return o->GetHandle() == handle; });
    if (found != list.end()) list.erase(found);
}
