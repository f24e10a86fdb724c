/*
 * Checks how an account table reads JSON, fills in what is missing, finds and replaces entries and
 * writes them back. The tests build a table either empty or from parsed JSON, change it through
 * store and remove, then compare the names, records or dumped text. Each test has its own table,
 * so they can run in any order.
 */
#include "remote/account_profiles.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using nlohmann::ordered_json;

TEST(AccountTable, NamesSortByPlainCharacterOrderAndCaseCounts) {
    AccountTable t;
    // Stored out of order on purpose: by character code 'S' (83) comes before 'Z' (90), 'a' (97)
    // and 's' (115).
    for (const char *name : {"alpha", "Zeta", "site", "Site"})
        t.store(name, {"h", "21", "u", true});
    EXPECT_EQ(t.sorted_names(), (std::vector<std::string>{"Site", "Zeta", "alpha", "site"}));
    EXPECT_TRUE(t.contains("Site"));
    EXPECT_FALSE(t.contains("SITE"));
}

TEST(AccountTable, KeepsFileOrderAndPlacesAndWritesNoPassword) {
    ordered_json file = ordered_json::parse(
        R"({"b": {"host": "hb", "password": "x", "extra": 1}, "a": {"host": "ha"}})");
    AccountTable t(file);
    EXPECT_EQ(t.to_json().dump(), R"({"b":{"host":"hb","extra":1},"a":{"host":"ha"}})")
        << "entries are written back as read, but never a password";
    t.store("c", {"hc", "2121", "uc", false});
    // Storing over an existing name keeps its place but replaces the whole object, so "extra" is
    // gone afterwards, while the new name "c" goes to the end.
    t.store("b", {"hb2", "21", "ub", true});
    EXPECT_EQ(t.to_json().dump(),
              R"({"b":{"host":"hb2","port":"21","username":"ub","use_ftps":true},)"
              R"("a":{"host":"ha"},)"
              R"("c":{"host":"hc","port":"2121","username":"uc","use_ftps":false}})");
    t.remove("a");
    EXPECT_EQ(t.sorted_names(), (std::vector<std::string>{"b", "c"}));
}

TEST(AccountTable, LoadingFillsDefaultsAndRefusesRecordsThatAreNotObjects) {
    AccountTable t(ordered_json::parse(
        R"({"partial": {"host": "h"}, "numeric": {"port": 990, "use_ftps": "yes"},
            "fraction": {"port": 990.0},
            "empty": {}, "text": "ftp.example.com", "null": null})"));
    auto partial = t.find("partial");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->host, "h");
    EXPECT_EQ(partial->port, "21");
    EXPECT_EQ(partial->username, "");
    EXPECT_TRUE(partial->use_ftps);
    // A port given as a number is turned into text.
    EXPECT_EQ(t.find("numeric")->port, "990");
    EXPECT_EQ(t.find("fraction")->port, "990.0") << "shown as written, refused at Connect";
    EXPECT_TRUE(t.find("numeric")->use_ftps);
    for (const char *name : {"empty", "text", "null", "missing"})
        EXPECT_FALSE(t.find(name)) << name;
    // A root that is no object gives an empty table instead of an error.
    EXPECT_EQ(AccountTable(ordered_json("x")).to_json(), ordered_json::object());
}

}  // namespace
}  // namespace kestrin
