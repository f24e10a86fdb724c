// The rule that tells a file "Identical" or changed, and the record that lets
// a published file be judged from the listings alone.
#include "core/atomic_file.h"
#include "fixtures/temp_dir.h"
#include "publish/publish_index.h"
#include "publish/site_compare.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrin;
using namespace kestrin::publish;
using P = remote::RemoteTime::Precision;

namespace {

// T % 60 is 40, so at_minute(5, T) holds T - 40, and times up to T + 19 fall in the same minute.
constexpr std::int64_t T = 1'750'000'000;  // a time to the second, on a minute boundary plus 20 s

RemoteFacts at_second(std::uint64_t size, std::int64_t t) { return {size, {t, P::second}}; }
// The listing text stays the same whatever time is passed, so minute cases differ by the number
// alone.
RemoteFacts at_minute(std::uint64_t size, std::int64_t t) { return {size, {t - t % 60, P::minute, "Jun 15 15:06"}}; }

TEST(SiteCompare, FilesNeverPublishedAreJudgedBySizeAndTimeToTheSecond) {
    struct Case {
        const char *what;
        std::optional<LocalFacts> local;
        std::optional<RemoteFacts> remote;
        std::optional<CompareState> state;  // nothing: MDTM must decide
    };
    // Without a record the two sides are compared directly, with no tolerance: a local T + 1
    // against a server T is already a change here. Once the server's time is the later one, as T +
    // 30 against T, the change counts as the server's.
    const Case cases[] = {
        {"only here", LocalFacts{5, T}, std::nullopt, CompareState::new_here},
        {"only there", std::nullopt, at_second(5, T), CompareState::only_on_server},
        {"same size and second", LocalFacts{5, T}, at_second(5, T), CompareState::identical},
        {"a second apart", LocalFacts{5, T + 1}, at_second(5, T), CompareState::changed_here},
        {"another size", LocalFacts{6, T}, at_second(5, T), CompareState::changed_here},
        // A server copy newer than the local file is never replaced unasked.
        {"newer there", LocalFacts{5, T}, at_second(6, T + 30), CompareState::changed_on_server},
        {"a listing to the minute", LocalFacts{5, T}, at_minute(5, T), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge({"a.html", c.local, c.remote, std::nullopt}), c.state);
    }
}

TEST(SiteCompare, APublishedFileIsJudgedAgainstItsRecord) {
    // Published at T; the server dated it T + 3 (no kept date) to the second.
    const PublishedFile record{{5, T}, at_second(5, T + 3)};
    struct Case {
        const char *what;
        LocalFacts local;
        RemoteFacts remote;
        std::optional<CompareState> state;
    };
    // Each side is compared with its own half of the record, not with the other side: the server's
    // T + 3 differs from the local T, yet both match what was recorded, so the file is identical.
    // In the minute rows, T + 3 is cut to T - 40, the minute of the recorded time, while T + 123
    // is cut to T + 80, two minutes later.
    const Case cases[] = {
        {"untouched", {5, T}, at_second(5, T + 3), CompareState::identical},
        {"edited here", {7, T + 100}, at_second(5, T + 3), CompareState::changed_here},
        {"edited there", {5, T}, at_second(5, T + 90), CompareState::changed_on_server},
        {"resized there", {5, T}, at_second(9, T + 3), CompareState::changed_on_server},
        {"edited on both", {7, T + 100}, at_second(6, T + 90), CompareState::changed_on_both},
        // A listing to the minute agreeing with a record to the second
        // cannot tell; one that disagrees can.
        {"same minute", {5, T}, at_minute(5, T + 3), std::nullopt},
        {"another minute", {5, T}, at_minute(5, T + 3 + 120), CompareState::changed_on_server},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge({"a.html", c.local, c.remote, record}), c.state);
    }
    // A record to the minute, listed again to the minute, can tell.
    const PublishedFile minute_record{{5, T}, at_minute(5, T)};
    // Both times are T - 40 to the minute; with equal precision the match is enough for an answer.
    EXPECT_EQ(judge({"a.html", LocalFacts{5, T}, at_minute(5, T), minute_record}), CompareState::identical);
}

TEST(SiteCompare, WithoutSecondsASizeThatAgreesIsSentAgainRatherThanMissed) {
    // judge gives no answer for these facts. This variant has to settle on a state, and takes the
    // one that gets the file sent.
    EXPECT_EQ(judge_without_seconds({"a", LocalFacts{5, T}, at_minute(5, T), std::nullopt}),
              CompareState::changed_here);
    const PublishedFile record{{5, T}, at_second(5, T)};
    // The record makes the difference: the local file still matches it, and T - 40 is the minute
    // that holds the recorded T.
    EXPECT_EQ(judge_without_seconds({"a", LocalFacts{5, T}, at_minute(5, T), record}), CompareState::identical);
    EXPECT_EQ(judge_without_seconds({"a", LocalFacts{6, T + 5}, at_minute(5, T), record}),
              CompareState::changed_here);
}

TEST(SiteCompare, StatesReadAndCheckAsTheUserSeesThem) {
    EXPECT_EQ(state_text(CompareState::changed_on_both), "Changed on both sides");
    for (CompareState s : {CompareState::identical, CompareState::only_on_server, CompareState::changed_on_server,
                           CompareState::changed_on_both})
        EXPECT_FALSE(checked_at_opening(s)) << state_text(s);
    EXPECT_TRUE(checked_at_opening(CompareState::changed_here));
    EXPECT_TRUE(checked_at_opening(CompareState::new_here));
}

TEST(PublishIndex, SurvivesARestartAndAnUnreadableOneIsSetAside) {
    test::TempDir dir;
    const auto file = dir.path() / "publish_index.json";
    EXPECT_EQ(read_publish_index(file).index, PublishIndex{});  // none yet: empty, silent
    PublishIndex index;
    // Targets are keyed by host, port and folder together, so the two entries for example.org stay
    // apart. One record is to the second and one to the minute, so both precisions pass through
    // the file.
    index.targets[{"example.org", 21, "/public_html"}]["css/site.css"] = {{120, T}, at_second(120, T)};
    index.targets[{"example.org", 2121, "/"}]["index.html"] = {{5, T}, at_minute(5, T)};
    write_publish_index(file, index);
    const PublishIndexReading back = read_publish_index(file);
    EXPECT_EQ(back.index, index);
    EXPECT_FALSE(back.problem);

    // Broken JSON, a list at the top level, and targets that parse but lack usable content are
    // each refused as a whole and give an empty index.
    for (const char *text : {"{", "[]", R"({"targets": [{"host": "h"}]})",
                             R"({"targets": [{"host": "h", "port": 0, "remote_folder": "/", "files": []}]})"}) {
        SCOPED_TRACE(text);
        // The file has to be written anew for each text, because reading a bad one moves it away.
        write_file_atomically(file, text);
        const PublishIndexReading bad = read_publish_index(file);
        EXPECT_EQ(bad.index, PublishIndex{});
        EXPECT_EQ(bad.problem, UNREADABLE_PUBLISH_INDEX);
        EXPECT_FALSE(std::filesystem::exists(file));
        std::ifstream kept(dir.path() / "publish_index.json.bad");
        // The text is kept unchanged under the .bad name, and a later bad file takes the place of
        // an earlier one.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
    }
}

}  // namespace
