#pragma once
// Account profiles: named connection values (never a password), kept in the
// settings file's `accounts` member in the table's own order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The connection values one profile fills in.
struct AccountProfile {
    std::string host;
    std::string port = "21";
    std::string username;
    bool use_ftps = true;
};

class AccountTable {
public:
    AccountTable() = default;
    // The settings record's `accounts` member; anything but an object gives
    // an empty table. Entries are kept as read, less any "password" member.
    explicit AccountTable(const nlohmann::ordered_json &accounts);

    bool contains(const std::string &name) const;
    // The profile to load, or nothing when the name is unknown or its record
    // is empty or not an object. Missing members take their defaults.
    std::optional<AccountProfile> find(const std::string &name) const;
    // Replaces a profile of that name in its place, or appends a new one.
    void store(const std::string &name, const AccountProfile &profile);
    void remove(const std::string &name);

    // Every name in plain character order (capitals before small letters).
    std::vector<std::string> sorted_names() const;
    // The table as written to the settings file.
    const nlohmann::ordered_json &to_json() const { return table_; }

private:
    nlohmann::ordered_json table_ = nlohmann::ordered_json::object();
};

}  // namespace kestrin
