#pragma once
// What a server says it can do in its reply to FEAT. A transfer connection
// asks once after its login; the pane's connection never asks, so its
// commands stay the ones every server takes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::remote {

struct ServerFeatures {
    bool asked = false;        // FEAT was asked, whatever the answer
    bool rest_stream = false;  // "REST STREAM": a download or upload may begin at an offset
    bool mfmt = false;         // "MFMT": a file's modification time may be set
    bool mdtm = false;
    bool size = false;
    // The MLST facts offered, spelled as the server spells them; `selected`
    // are those marked "*", which MLSD gives without being asked.
    struct Fact {
        std::string name;
        bool selected = false;
    };
    std::vector<Fact> mlst_facts;

    // The fact by its name in any case; nullptr when not offered.
    const Fact *fact(std::string_view name) const;
};

// The reply's text, its lines as sent ("211-Features:", " MDTM", ...,
// "211 End"). Lines of no known feature are passed over.
ServerFeatures features_from_reply(const std::string &text);

// "OPTS MLST type;size;modify;UNIX.mode;unique;" when the server offers
// UNIX.mode without selecting it: the selected facts kept, the mode added.
// nullopt when nothing needs asking.
std::optional<std::string> mlst_options_for(const ServerFeatures &features);

}  // namespace kestrin::remote
