#pragma once
// The panes' order: folders first, then by lower-cased name (fold_case),
// entries with equal keys in the order they came.
#include "core/text_case.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace kestrin {

// Sorts `items` in place; `is_dir(item)` and `name(item)` read an entry.
// Keys are made once per entry and indices sorted, which keeps 100 000 rows cheap.
template <class T, class IsDir, class Name>
void sort_folders_first(std::vector<T> &items, IsDir is_dir, Name name) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const T &item : items)
        keys.push_back(fold_case(name(item)));
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool a_dir = is_dir(items[a]);
        if (a_dir != is_dir(items[b]))
            return a_dir;
        return keys[a] < keys[b];
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace kestrin
