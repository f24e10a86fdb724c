// One upload of the queue against the scripted server, where the exact
// commands matter: the temporary name stored and renamed with the mode and
// time given first, the name refused (STOR, RNFR) and the connection going
// straight to the names, a rename over a file refused, a drop mid-upload
// keeping the temporary file and Retry sending the rest, "Continue from"
// and "Skip" for a file that exists; and the temporary name itself.
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/temp_dir.h"
#include "transfers/queue_tasks.h"
#include "transfers/queue_upload.h"
#include "transfers/temporary_names.h"
#include "transfers/walk_support.h"

#include <gmock/gmock.h>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::test::steps;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Script = std::vector<ScriptStep>;

namespace {

// The random part of a temporary name, as the scripts write it.
const std::string HEX = "XXXXXXXX";

// Puts the login every script shares before the given steps. Each line of features starts with a
// space and ends with a newline, as in a FEAT reply, and decides what the client may use later.
// The greeting stays the first step, so a test can replace it through script[0].
Script logged_in(const std::string &features, const Script &rest) {
    Script s{greeting,
             {"USER bob", "331 Password?"},
             {"PASS pw", "230 In."},
             {"FEAT", "211-Features:\n" + features + "211 End."}};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}
const std::string MFMT_AND_REST = " MDTM\n MFMT\n REST STREAM\n SIZE\n";

ScriptStep ok(const std::string &command) {
    return {command, "250 OK."};
}
// The server takes whatever arrives on the data connection; a test reads it afterwards from
// received().
ScriptStep stor(const std::string &name) {
    return {"STOR " + name, "150 Go.", ScriptAction::receive_data, "", "226 Stored."};
}
Script into_root() {
    return {ok("CWD /"), {"PWD", "257 \"/\" is the current directory."}};
}
// Leaves the connection in text mode, which is why the scripts have type_i between a listing and
// the file. Empty lines stand for an empty folder.
Script mlsd(const std::string &lines) {
    return {type_a, pasv, {"MLSD", "150 Facts.", ScriptAction::send_data, lines, "226 Done."}};
}
// Lets a script mix the helpers above with steps written out in place.
Script concat(std::initializer_list<Script> parts) {
    Script out;
    for (const Script &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The transcript with each temporary name's random part as the scripts write it.
std::vector<std::string> normalised(const std::vector<std::string> &transcript) {
    std::vector<std::string> out;
    // The random part differs on each run, so without this no transcript with a temporary name
    // could equal its script.
    for (const std::string &line : transcript)
        out.push_back(test::with_random_part(line, HEX));
    return out;
}

// 2021-03-04 05:06:07 UTC.
constexpr std::int64_t LOCAL_TIME = 1614834367;
// The same moment as LOCAL_TIME in the form MFMT and MDTM take: year, month, day, hour, minute and
// second in UTC without separators.
const std::string LOCAL_STAMP = "20210304050607";

// Each test writes the server's script, runs the file and compares the transcript with the script,
// so a missing, extra or reordered command fails. notes and file stay across several runs in one
// test, which is how a later run can act as the connection's next file or as a Retry.
struct ScriptedUpload : ::testing::Test {
    TempDir local;
    std::vector<std::string> log;
    // Byte counts in the order the upload reported them, one entry per report and not a running
    // total.
    std::vector<std::uint64_t> moved;
    ConnectionNotes notes;
    QueueFile file;
    // Empty unless a test sets it; a file that exists is then replaced without a question.
    WhenTargetExists when_exists;

    void SetUp() override { make("a.txt", "new content"); }
    // Writes the file with the fixed time and points "file" at it. This also gives it new target
    // listings and an empty kept upload, so a test that wants to resume must not call make()
    // between its two runs.
    void make(const std::string &name, const std::string &content) {
        write_file(local / name, content);
        const struct timespec times[2] = {{LOCAL_TIME, 0}, {LOCAL_TIME, 0}};
        ::utimensat(AT_FDCWD, (local / name).c_str(), times, 0);
        file = {TransferDirection::upload, std::make_shared<const fs::path>(local.path()), {}, false, name,
                std::make_shared<const std::string>("/")};
        file.targets = std::make_shared<TargetFolders>();
        file.kept = std::make_shared<Guarded<std::optional<KeptUpload>>>();
    }
    // Logs in as a transfer connection does and runs one file on it.
    std::optional<std::string> run(ScriptedFtpServer &server, const QueueFile &f,
                                   TransferSettings settings = {}) {
        FtpOptions options;
        // Short, so a script that waits for another command than the client sends ends in a failed
        // test and not in a long hang.
        options.timeout = std::chrono::seconds(5);
        FtpConnection ftp(options);
        ftp.open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::plain);
        ftp.login("bob", "pw");
        ftp.ask_features();
        // Starts empty on each connection, and each script accordingly begins with CWD and PWD.
        std::string here;
        QueueTaskContext task{ftp,
                              here,
                              [] {},
                              [this](std::uint64_t n) { moved.push_back(n); },
                              [this](const std::string &line) { log.push_back(line); },
                              nullptr};
        task.when_exists = when_exists;
        task.settings = settings;
        // The fixture's notes and not local ones: what this connection learns can be checked after
        // the run and is known to the next.
        task.notes = &notes;
        return run_queue_file(task, f);
    }
    std::optional<std::string> run(ScriptedFtpServer &server) { return run(server, file); }
};

TEST(TemporaryUploadName, KeepsTheExtensionAndHidesTheName) {
    // The random part goes before the last dot, so the extension stays: archive.tar.gz keeps only
    // .gz. A name that already starts with a dot gets no second one, and that first dot does not
    // begin an extension, as .htaccess shows. A dot at the end begins none either, so "trailing."
    // gets the random part after it.
    const std::pair<const char *, const char *> cases[] = {
        {"index.html", ".index.kestrin-3f9a01c2.html"},
        {"archive.tar.gz", ".archive.tar.kestrin-3f9a01c2.gz"},
        {"README", ".README.kestrin-3f9a01c2"},
        {".htaccess", ".htaccess.kestrin-3f9a01c2"},
        {".user.ini", ".user.kestrin-3f9a01c2.ini"},
        {"trailing.", ".trailing..kestrin-3f9a01c2"},
    };
    for (const auto &[name, temp] : cases)
        EXPECT_EQ(temporary_upload_name(name, "3f9a01c2"), temp) << name;
    // The random part is fresh each time.
    const std::string a = temporary_upload_name("index.html"), b = temporary_upload_name("index.html");
    EXPECT_NE(a, b);
    EXPECT_TRUE(test::is_temporary(a, ".index", ".html"));
}

TEST(TargetFolders, EachFolderIsListedOnceForAllConnectionsAndAFailedListingIsAskedAgain) {
    TargetFolders folders;
    // Atomic, because the listing function may be called from any of the threads below.
    std::atomic<int> listings{0};
    const auto list = [&] {
        ++listings;
        return std::vector<RemoteEntry>{{"a.txt", false, 3}};
    };
    std::vector<std::thread> connections;
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i)
        connections.emplace_back([&] {
            // The threads only count their hits, and the checks follow once all are joined.
            // Whichever thread comes first makes the listing; the others must get the same result
            // without one of their own.
            if (folders.entries("/site", list)->count("a.txt") == 1)
                ++found;
        });
    for (std::thread &t : connections)
        t.join();
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(found, 4);

    // A failed listing keeps nothing: the next file asks again.
    EXPECT_THROW(
        folders.entries("/other",
                        []() -> std::vector<RemoteEntry> { throw FtpError(FtpErrorKind::timeout, "late"); }),
        FtpError);
    // The failed call left no entry behind, so this one runs the listing. The count goes from 1 to
    // 2, as the function that threw did not add to it.
    EXPECT_EQ(folders.entries("/other", list)->size(), 1u);
    EXPECT_EQ(listings, 2);
    // A folder the walk made holds nothing, without a listing.
    folders.made_empty("/made");
    // The function would return a.txt if it were called, so an empty result and an unchanged count
    // both show that it was not.
    EXPECT_TRUE(folders.entries("/made", list)->empty());
    EXPECT_EQ(listings, 2);
}

TEST_F(ScriptedUpload, TheTemporaryFileGetsTheModeAndTimeThenOneRenameInOneRoundTrip) {
    const std::string temp = ".a.kestrin-" + HEX + ".txt";
    // The mode of a.txt in the listing, 0600, turns into SITE CHMOD 600; other.txt with 0644 is
    // there so that a mode taken from the wrong entry fails. Mode and time come before RNFR, so
    // the file is complete in every respect when it appears under its name. A fresh upload sends
    // no SIZE, although FEAT offers it.
    ScriptedFtpServer server(
        logged_in(MFMT_AND_REST,
                  concat({into_root(),
                          mlsd("type=file;size=3;modify=20200101000000;UNIX.mode=0600; a.txt\r\n"
                               "type=file;size=9;modify=20200101000000;UNIX.mode=0644; other.txt\r\n"),
                          {type_i,
                           pasv,
                           stor(temp),
                           {"SITE CHMOD 600 " + temp, "200 Mode set."},
                           {"MFMT " + LOCAL_STAMP + " " + temp, "213 Modify=" + LOCAL_STAMP + "; " + temp},
                           {"RNFR " + temp, "350 Ready."},
                           ok("RNTO a.txt")}})));
    EXPECT_EQ(run(server), std::nullopt);
    EXPECT_EQ(normalised(server.transcript()), server.expected());
    EXPECT_EQ(server.received(), "new content");
    EXPECT_THAT(log, Contains("Uploaded file: a.txt"));
    // Nothing was refused, so later files on this connection go through temporary names too.
    EXPECT_FALSE(notes.store_directly);
}

TEST_F(ScriptedUpload, ANewFileTakesTheServersModeAndVsftpdsTwoArgumentMdtmSetsItsTime) {
    // No MFMT in FEAT, but a vsftpd greeting: MDTM with the time first.
    const std::string temp = ".a.kestrin-" + HEX + ".txt";
    // MLSD is answered with 500, so the listing is asked for again with LIST -a, on a new data
    // port. It holds only b.txt: a.txt is new, there is no mode to keep, and the script has no
    // SITE CHMOD.
    Script script = logged_in(
        " MDTM\n SIZE\n",
        concat({into_root(),
                {type_a,
                 pasv,
                 {"MLSD", "500 Unknown command."},
                 pasv,
                 {"LIST -a", "150 Listing.", ScriptAction::send_data,
                  "-rw-r--r--    1 ftp      ftp             3 Jan 01  2020 b.txt\r\n", "226 Done."}},
                // vsftpd's next port is asked for before the listing's end.
                {pasv,
                 type_i,
                 stor(temp),
                 pasv,
                 {"MDTM " + LOCAL_STAMP + " " + temp, "213 Done."},
                 {"RNFR " + temp, "350 Ready."},
                 ok("RNTO a.txt")}}));
    // Replaces the greeting that logged_in() put first. FEAT names only MDTM, which by itself
    // promises no more than reading a time, so the greeting is what tells the client that this
    // server also sets one.
    script[0] = {"", "220 (vsFTPd 3.0.3)"};
    ScriptedFtpServer server(script);
    EXPECT_EQ(run(server), std::nullopt);
    EXPECT_EQ(normalised(server.transcript()), server.expected());
}

TEST_F(ScriptedUpload, ARefusedTemporaryNameSendsThisAndLaterFilesStraightUnderTheirNames) {
    struct Case {
        const char *what;
        Script temporary;  // the commands of the temporary name, refused
    };
    const std::string temp = ".a.kestrin-" + HEX + ".txt";
    // After a refused STOR the data port is given up and a new one is asked for. After a refused
    // RNFR the RNTO still arrives and gets its 503, which has to be read as part of the same
    // refusal; then the temporary file is deleted and the whole content is sent a second time.
    const Case cases[] = {
        {"STOR refused", {type_i, pasv, {"STOR " + temp, "553 Prohibited file name."}, pasv}},
        {"RNFR refused",
         {type_i,
          pasv,
          stor(temp),
          {"RNFR " + temp, "550 Not allowed."},
          {"RNTO a.txt", "503 RNFR first."},
          {"DELE " + temp, "250 Deleted."},
          pasv}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Without this the second case would begin with store_directly still set from the first
        // and never try a temporary name. The listings are renewed for a like reason, as each
        // script expects its own MLSD.
        notes = {};
        file.targets = std::make_shared<TargetFolders>();
        // FEAT offers neither MFMT nor MDTM, so no step sets a time, even with the default
        // settings.
        ScriptedFtpServer server(
            logged_in(" SIZE\n", concat({into_root(), mlsd(""), c.temporary, {stor("a.txt")}})));
        EXPECT_EQ(run(server), std::nullopt);
        EXPECT_EQ(normalised(server.transcript()), server.expected());
        EXPECT_TRUE(notes.store_directly);
        EXPECT_EQ(std::count(log.begin(), log.end(),
                             "The server refused the temporary name of a.txt; files go straight under their "
                             "names on this connection."),
                  1);
        EXPECT_THAT(log, Contains("Uploaded file: a.txt"));
    }
    // The connection's next file goes straight under its name, with no listing.
    ScriptedFtpServer server(logged_in(" SIZE\n", concat({into_root(), {type_i, pasv, stor("a.txt")}})));
    // notes still holds the refusal from the last case, so this run needs no listing: without a
    // temporary file there is no mode to carry over. The transcript is compared as it is, since no
    // random part occurs in it.
    EXPECT_EQ(run(server), std::nullopt);
    EXPECT_EQ(server.transcript(), server.expected());
}

TEST_F(ScriptedUpload, ARenameOverAFileRefusedDeletesTheOldFileAndRenamesAgainWithTheListedMode) {
    const std::string temp = ".a.kestrin-" + HEX + ".txt";
    // MLSD gives no UNIX.mode, so one LIST -a follows to learn it: rw-, r-- and --- make 640. When
    // RNTO is refused, the old a.txt is deleted and the pair RNFR and RNTO is sent again. The
    // temporary file already has its mode, so SITE CHMOD is not repeated.
    ScriptedFtpServer server(
        logged_in(" SIZE\n",
                  concat({into_root(),
                          mlsd("type=file;size=3;modify=20200101000000; a.txt\r\n"),
                          // No mode in the facts: LIST gives it.
                          {pasv,
                           {"LIST -a", "150 Listing.", ScriptAction::send_data,
                            "-rw-r-----    1 ftp      ftp             3 Jan 01  2020 a.txt\r\n", "226 Done."},
                           type_i,
                           pasv,
                           stor(temp),
                           {"SITE CHMOD 640 " + temp, "200 Mode set."},
                           {"RNFR " + temp, "350 Ready."},
                           {"RNTO a.txt", "550 a.txt: Rename permission denied"},
                           {"DELE a.txt", "250 Deleted."},
                           {"RNFR " + temp, "350 Ready."},
                           ok("RNTO a.txt")}})));
    EXPECT_EQ(run(server, file, {.temporary_names = true, .keep_times = false}), std::nullopt);
    EXPECT_EQ(normalised(server.transcript()), server.expected());
}

TEST_F(ScriptedUpload, AFailureOtherThanTheNetworkDeletesTheTemporaryFile) {
    const std::string temp = ".a.kestrin-" + HEX + ".txt";
    // The refusal comes only after the data, in place of 226, so a temporary file may exist by
    // then and is deleted.
    ScriptedFtpServer server(
        logged_in(" SIZE\n",
                  concat({into_root(),
                          mlsd(""),
                          {type_i,
                           pasv,
                           {"STOR " + temp, "150 Go.", ScriptAction::receive_data, "", "552 Quota exceeded."},
                           {"DELE " + temp, "250 Deleted."}}})));
    // Caught by hand and not with EXPECT_THROW, because the text matters: it names the file and
    // passes on the server's own reply.
    try {
        run(server);
        ADD_FAILURE() << "the upload succeeded";
    } catch (const FtpError &e) {
        EXPECT_EQ(std::string(e.what()), "Could not upload a.txt: 552 Quota exceeded.");
    }
    EXPECT_EQ(normalised(server.transcript()), server.expected());
    // Nothing is kept for a Retry, since the temporary file is gone.
    EXPECT_FALSE(file.kept->get());
}

TEST_F(ScriptedUpload, ADropKeepsTheTemporaryFileAndRetrySendsTheRestByteForByte) {
    const std::string content = random_bytes(300 * 1024 + 7, 5);
    make("big.bin", content);
    const std::string temp = ".big.kestrin-" + HEX + ".bin";
    std::string first_part;
    {
        // The server resets the connection during the data. The script ends there, so a DELE or a
        // rename would show up as an extra command.
        ScriptedFtpServer server(logged_in(
            MFMT_AND_REST,
            concat({into_root(),
                    mlsd(""),
                    {type_i, pasv, {"STOR " + temp, "150 Go.", ScriptAction::receive_and_reset}}})));
        EXPECT_THROW(run(server), FtpError);
        // No DELE: the temporary file stays for the retry.
        EXPECT_EQ(normalised(server.transcript()), server.expected());
        // Read before the block ends and takes the server with it.
        first_part = server.received();
    }
    // How much arrives before the reset varies. Both bounds are needed: with nothing or with
    // everything received, the second half would not test a resume.
    ASSERT_GT(first_part.size(), 0u);
    ASSERT_LT(first_part.size(), content.size());
    const auto kept = file.kept->get();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(test::is_temporary(kept->temp_name, ".big", ".bin"));

    // Retry, on a new connection: SIZE of the temporary file, the rest from
    // there, its size checked, then the rename.
    file.targets = std::make_shared<TargetFolders>();  // Retry lists the folder again
    const std::string offset = std::to_string(first_part.size());
    const std::string total = std::to_string(content.size());
    // The first SIZE tells where to go on, and the offset is the server's figure and not what the
    // client believes it sent. If 100000 of the 307207 bytes arrived, REST 100000 is sent and
    // 207207 bytes follow. The second SIZE must give the full length before the rename is allowed.
    ScriptedFtpServer server(
        logged_in(MFMT_AND_REST,
                  concat({into_root(),
                          mlsd(""),
                          {type_i,
                           {"SIZE " + temp, "213 " + offset},
                           pasv,
                           {"REST " + offset, "350 Restarting."},
                           stor(temp),
                           {"SIZE " + temp, "213 " + total},
                           {"MFMT " + LOCAL_STAMP + " " + temp, "213 Modify=" + LOCAL_STAMP + "; " + temp},
                           {"RNFR " + temp, "350 Ready."},
                           ok("RNTO big.bin")}})));
    // Drops the counts of the broken run, so the sum below covers the retry alone.
    moved.clear();
    EXPECT_EQ(run(server), std::nullopt);
    EXPECT_EQ(normalised(server.transcript()), server.expected());
    EXPECT_TRUE(first_part + server.received() == content) << "the two parts make the file";
    EXPECT_THAT(log, Contains("Resuming upload of big.bin from " + offset + " bytes."));
    // The row's bytes count the part already there.
    std::uint64_t sum = 0;
    for (std::uint64_t n : moved)
        sum += n;
    // The part found on the server is reported as moved too: offset plus rest is the whole file,
    // so a row's progress does not end short.
    EXPECT_EQ(sum, content.size());
}

TEST_F(ScriptedUpload, ARetryWhoseLocalFileChangedStartsAgainAndAWrongSizeFailsTheRow) {
    make("a.txt", "new content");
    const std::string temp = ".a.kestrin-" + HEX + ".txt";
    // Kept for a file of another size: the same temporary name, from 0.
    file.kept->set(KeptUpload{".a.kestrin-0badf00d.txt", 5, 0});
    // The kept upload was for 5 bytes and a.txt has 11, so its part is of no use: no SIZE and no
    // REST, and a STOR from the start overwrites it. The name is fixed here and not random, which
    // is why the transcript is compared without normalised().
    ScriptedFtpServer first(logged_in(
        " SIZE\n",
        concat({into_root(),
                mlsd(""),
                {type_i,
                 pasv,
                 {"STOR .a.kestrin-0badf00d.txt", "150 Go.", ScriptAction::receive_data, "", "226 Stored."},
                 {"RNFR .a.kestrin-0badf00d.txt", "350 Ready."},
                 ok("RNTO a.txt")}})));
    EXPECT_EQ(run(first, file, {.temporary_names = true, .keep_times = false}), std::nullopt);
    EXPECT_EQ(first.transcript(), first.expected());
    EXPECT_EQ(first.received(), "new content");
    EXPECT_THAT(log, Contains("Uploading a.txt again from the start."));

    // Kept for this very file, but the server's file ends up the wrong size.
    struct stat st {};
    ASSERT_EQ(::stat((local / "a.txt").c_str(), &st), 0);
    // Built from stat and not from LOCAL_TIME, so it is the file's time just as the file system
    // holds it.
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    file.targets = std::make_shared<TargetFolders>();
    file.kept->set(KeptUpload{".a.kestrin-0badf00d.txt", 11, ns});
    // Size and time match, so the upload goes on at byte 4 of "new content" and sends the 7 bytes
    // "content". That should make 11, but the script answers 12: the file is not renamed over
    // a.txt, the temporary file is deleted and the row fails.
    ScriptedFtpServer second(logged_in(
        MFMT_AND_REST,
        concat({into_root(),
                mlsd(""),
                {type_i,
                 {"SIZE .a.kestrin-0badf00d.txt", "213 4"},
                 pasv,
                 {"REST 4", "350 Restarting."},
                 {"STOR .a.kestrin-0badf00d.txt", "150 Go.", ScriptAction::receive_data, "", "226 Stored."},
                 {"SIZE .a.kestrin-0badf00d.txt", "213 12"},
                 {"DELE .a.kestrin-0badf00d.txt", "250 Deleted."}}})));
    try {
        run(second, file, {.temporary_names = true, .keep_times = false});
        ADD_FAILURE() << "a wrong size passed";
    } catch (const FtpError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not upload a.txt: the server holds 12 bytes of it where the local file has 11.");
    }
    EXPECT_EQ(second.transcript(), second.expected());
    EXPECT_EQ(second.received(), "content");
}

TEST_F(ScriptedUpload, ContinueFromAppendsToTheSmallerFileUnderItsOwnNameAndSkipSendsNothing) {
    make("a.txt", "0123456789");
    std::vector<ExistsQuestion> asked;
    // Records each question, so the test can check both how often it was asked and what it said.
    when_exists = [&](const ExistsQuestion &q) {
        asked.push_back(q);
        return ExistsAction::continue_from;
    };
    // REST refused: APPE instead.
    ScriptedFtpServer server(
        logged_in(MFMT_AND_REST,
                  concat({into_root(),
                          mlsd("type=file;size=4;modify=20200101000000;UNIX.mode=0600; a.txt\r\n"),
                          {type_i,
                           pasv,
                           {"REST 4", "502 No."},
                           pasv,
                           {"APPE a.txt", "150 Go.", ScriptAction::receive_data, "", "226 Appended."},
                           {"SIZE a.txt", "213 10"},
                           {"MFMT " + LOCAL_STAMP + " a.txt", "213 Modify=" + LOCAL_STAMP + "; a.txt"}}})));
    EXPECT_EQ(run(server), std::nullopt);
    EXPECT_EQ(server.transcript(), server.expected());
    EXPECT_EQ(server.received(), "456789");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].direction, TransferDirection::upload);
    EXPECT_EQ(asked[0].name, "a.txt");
    EXPECT_EQ(asked[0].folder, "/");
    // modify=20200101000000 in the listing is 1577836800, midnight UTC on 1 January 2020; the 4 is
    // the size from the same line.
    EXPECT_EQ(asked[0].existing, (FileFacts{4, 1577836800}));
    EXPECT_EQ(asked[0].incoming, (FileFacts{10, LOCAL_TIME}));

    when_exists = [](const ExistsQuestion &) { return ExistsAction::skip; };
    // Called again for its side effect: the new target listings make the next run send MLSD, as
    // its script expects.
    make("a.txt", "0123456789");
    // The script ends with the listing, so a skipped file may cost no TYPE I, data port or STOR.
    ScriptedFtpServer skipping(logged_in(
        " SIZE\n",
        concat({into_root(), mlsd("type=file;size=4;modify=20200101000000;UNIX.mode=0644; a.txt\r\n")})));
    log.clear();
    // A skipped file returns the reason for its row, where a finished upload returns nullopt.
    EXPECT_EQ(run(skipping), EXISTS_ALREADY);
    EXPECT_EQ(skipping.transcript(), skipping.expected());
    EXPECT_THAT(log, IsEmpty());
}

}  // namespace
