#include "remote/account_profiles.h"

#include <algorithm>

using nlohmann::ordered_json;

namespace kestrin {

AccountTable::AccountTable(const ordered_json &accounts) {
    if (!accounts.is_object())
        return;
    table_ = accounts;
    // A hand-edited file may hold a password; the program never writes one back.
    for (auto &entry : table_)
        if (entry.is_object())
            entry.erase("password");
}

bool AccountTable::contains(const std::string &name) const {
    return table_.contains(name);
}

std::optional<AccountProfile> AccountTable::find(const std::string &name) const {
    auto it = table_.find(name);
    if (it == table_.end() || !it->is_object() || it->empty())
        return std::nullopt;
    AccountProfile p;
    const ordered_json &rec = *it;
    if (auto h = rec.find("host"); h != rec.end() && h->is_string())
        p.host = h->get<std::string>();
    if (auto port = rec.find("port"); port != rec.end()) {
        if (port->is_string())
            p.port = port->get<std::string>();
        // Whole or not ("990.0"): shown as written; Connect refuses a fraction.
        else if (port->is_number())
            p.port = port->dump();
    }
    if (auto u = rec.find("username"); u != rec.end() && u->is_string())
        p.username = u->get<std::string>();
    if (auto s = rec.find("use_ftps"); s != rec.end() && s->is_boolean())
        p.use_ftps = s->get<bool>();
    return p;
}

void AccountTable::store(const std::string &name, const AccountProfile &profile) {
    ordered_json rec = ordered_json::object();
    rec["host"] = profile.host;
    rec["port"] = profile.port;
    rec["username"] = profile.username;
    rec["use_ftps"] = profile.use_ftps;
    // Assigning to an existing key keeps its place in the ordered table.
    table_[name] = std::move(rec);
}

void AccountTable::remove(const std::string &name) {
    table_.erase(name);
}

std::vector<std::string> AccountTable::sorted_names() const {
    std::vector<std::string> names;
    names.reserve(table_.size());
    for (auto it = table_.begin(); it != table_.end(); ++it)
        names.push_back(it.key());
    // Byte order of UTF-8 is code-point order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestrin
