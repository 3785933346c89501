// The component-wise order and hash of paths.
#include "common/paths.hpp"

#include <functional>
#include <vector>

namespace paths {

namespace {

// Calls f for each component: the root "/" first when present, then the names.
template <typename F>
void for_each_component(std::string_view s, F&& f) {
    size_t i = 0;
    if (!s.empty() && s[0] == '/') {
        f(std::string_view("/"));
        while (i < s.size() && s[i] == '/') ++i;
    }
    bool first = true;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view name = s.substr(i, j - i);
        // "." is ignored after the start; a leading "." of a relative path stays.
        if (!(name == "." && (!first || (!s.empty() && s[0] == '/')))) {
            f(name);
        }
        first = false;
        i = j;
        while (i < s.size() && s[i] == '/') ++i;
    }
}

}  // namespace

int compare(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::vector<std::string_view> ca, cb;
    const std::string& sa = a.native();
    const std::string& sb = b.native();
    for_each_component(sa, [&](std::string_view c) { ca.push_back(c); });
    for_each_component(sb, [&](std::string_view c) { cb.push_back(c); });
    const size_t n = std::min(ca.size(), cb.size());
    for (size_t i = 0; i < n; ++i) {
        if (int c = ca[i].compare(cb[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (ca.size() == cb.size()) return 0;
    return ca.size() < cb.size() ? -1 : 1;
}

size_t hash(const std::filesystem::path& p) {
    size_t h = 0xcbf29ce484222325ull;
    for_each_component(p.native(), [&](std::string_view c) {
        h ^= std::hash<std::string_view>{}(c) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    });
    return h;
}

}  // namespace paths
