/*
 * Chooses the engine's shortcuts by searching the case-folded greeting for server names; a
 * greeting with none of them leaves each habit off.
 */
#include "remote/server_habits.h"

#include "core/text_case.h"

namespace kestrin::remote {

namespace {

bool names_one_of(const std::string &folded_greeting, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (folded_greeting.find(name) != std::string::npos)
            return true;
    return false;
}

}  // namespace

ServerHabits ServerHabits::from_greeting(const std::string &greeting) {
    const std::string text = fold_case(greeting);
    ServerHabits habits;
    // "220 ProFTPD Server" turns on this habit alone, while a greeting with "vsFTPd" in it turns
    // on all four.
    habits.early_client_hello = names_one_of(text, {"vsftpd", "proftpd", "pure-ftpd"});
    habits.passive_ahead = names_one_of(text, {"vsftpd"});
    habits.early_close_notify = names_one_of(text, {"vsftpd"});
    habits.mdtm_sets_time = names_one_of(text, {"vsftpd"});
    return habits;
}

}  // namespace kestrin::remote
