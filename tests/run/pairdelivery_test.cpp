/*
 * Delivers small generated file pairs into temporary public folders and reads the folders back to
 * see what stands there. A test writes a run's pair with generated(), hands it to DeliverPair, and
 * then compares the exact folder listing, the digests or the result of checkInvariant. Crashed
 * deliveries are imitated by laying out by hand the hidden copies, the intent text and the renames
 * already done, so that a later delivery has to finish or clear them. Further tests drive
 * DeliverRun through a backend that records its calls, parse intent texts directly, and check the
 * clean-up of work folders, where a held lock tells a live owner from a dead one.
 */
#include "run/deliveryintent.h"
#include "run/pairdelivery.h"
#include "run/rundelivery.h"
#include "run/sha256.h"
#include "run/workfolder.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qv::run;

namespace {

// Owns one temporary directory for the length of a test. Keep one object for each directory: the
// destructor removes the whole tree, so a copy would take it away from the original.
class Folder {
  public:
    Folder() {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // string that outlives the call.
        std::string pattern = (fs::temp_directory_path() / "qv-run-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

  private:
    fs::path m_path;
};

// A file that cannot be opened reads as empty text, not as an error. Callers that must tell a
// missing file from an empty one check its existence first, as checkInvariant does for the items.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The stream is a temporary, so it is closed before the function
// returns and the next reader sees the whole text; binary mode keeps "\r\n" as it is.
void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Expected digests are taken from the literal text that generated() writes, not from the delivered
// file, so a cut or swapped copy cannot agree with itself.
std::string sha(const std::string& text) {
    Sha256 digest;
    digest.update(text.data(), text.size());
    return digest.hex();
}

// Lists one level, hidden names and subfolders included, which is why the expected counts below
// include "Reemplazados" and would reveal a forgotten copy or intent. The names are sorted because
// directory order is unspecified; a missing folder gives an empty list.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run's pair in a folder of its own: "SAPCAB_1_20240229_<session>.txt" and its items,
// whose texts name the session so every file can be told apart.
struct Pair {
    fs::path header;
    fs::path items;
};

Pair generated(const fs::path& folder, int session, const std::string& date = "20240229") {
    const fs::path own = folder / ("run" + std::to_string(session));
    fs::create_directories(own);
    const std::string suffix = "_1_" + date + "_" + std::to_string(session) + ".txt";
    Pair pair{own / ("SAPCAB" + suffix), own / ("SAPDET" + suffix)};
    write(pair.header, "cab " + std::to_string(session) + "\r\n");
    write(pair.items, "det " + std::to_string(session) + "\r\n");
    return pair;
}

// What must hold at every instant: each header with its whole item file, and one header per
// company and date at most. Returns the sessions of the current headers by date.
std::map<std::string, std::string> checkInvariant(const fs::path& folder) {
    std::map<std::string, std::string> headers;
    // The walk goes from headers to items. An item file without its header is therefore accepted,
    // as happens between two renames, and hidden copies are passed over because their names begin
    // with a dot.
    for (const std::string& name : entries(folder)) {
        if (name.rfind("SAPCAB_", 0) != 0)
            continue;
        // Drops the 7 characters of "SAPCAB_" and the 4 of ".txt": a name of 23 characters leaves
        // the 12 of "1_20240229_7". The ending is not checked, so header names in the folder must
        // end in ".txt".
        const std::string rest = name.substr(7, name.size() - 7 - 4); // 1_20240229_7
        // Cutting at the last underscore keeps the company in the key: "1_20240229_7" gives the
        // key "1_20240229" and the session "7". Two companies may thus have a header of the same
        // date.
        const std::string date = rest.substr(0, rest.rfind('_'));
        const std::string session = rest.substr(rest.rfind('_') + 1);
        // Must come before the assignment below, which would silently replace the first session
        // with the second.
        EXPECT_FALSE(headers.count(date)) << "two headers of " << date;
        headers[date] = session;
        const fs::path items = folder / ("SAPDET_" + rest + ".txt");
        EXPECT_TRUE(fs::exists(items)) << name << " without its items";
        EXPECT_EQ(read(items), "det " + session + "\r\n") << "items cut or of another run";
        EXPECT_EQ(read(folder / name), "cab " + session + "\r\n");
    }
    return headers;
}

TEST(PairDelivery, ReplacesTheEarlierPairHeaderFirstAndKeepsItInReemplazados) {
    Folder work;
    const fs::path folder = work / "publico";
    fs::create_directories(folder);
    const Pair first = generated(work.path(), 1);
    // Nothing stands in the folder yet, so this delivery has no earlier pair to set aside. In the
    // result, files[0] is the header and files[1] the items.
    const PairDeliveryResult one = DeliverPair(folder, first.header, first.items);
    ASSERT_TRUE(one.delivered) << one.reason;
    EXPECT_EQ(one.files[0].path, folder / first.header.filename());
    EXPECT_EQ(one.files[0].sha256, sha("cab 1\r\n"));
    EXPECT_EQ(one.files[1].sha256, sha("det 1\r\n"));

    const Pair second = generated(work.path(), 2);
    const PairDeliveryResult two = DeliverPair(folder, second.header, second.items);
    ASSERT_TRUE(two.delivered) << two.reason;
    EXPECT_EQ(checkInvariant(folder), (std::map<std::string, std::string>{{"1_20240229", "2"}}));
    // Both files of the earlier pair are reported, the header first. The underscore after session
    // 1 in the expected prefix shows that the retired name goes on with more text, so it differs
    // from the delivered one.
    ASSERT_EQ(two.retired.size(), 2u);
    EXPECT_EQ(two.retired[0].filename().string().rfind("SAPCAB_1_20240229_1_", 0), 0u);
    EXPECT_EQ(entries(folder / "Reemplazados").size(), 2u);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"Reemplazados", "SAPCAB_1_20240229_2.txt",
                                                         "SAPDET_1_20240229_2.txt"}))
        << "no hidden copy or intent stays";
}

TEST(PairDelivery, FilesTakeTheirModeFromThePublicFolder) {
    // The expected file mode is the folder's without its execute bits: 0750 gives 0640 and 0700
    // gives 0600. The header's source is set to 0644 beforehand to show that the source's mode
    // does not carry over.
    for (const mode_t folderMode : {mode_t{0700}, mode_t{0750}}) {
        Folder work;
        const fs::path folder = work / "publico";
        fs::create_directories(folder);
        ::chmod(folder.c_str(), folderMode);
        const Pair pair = generated(work.path(), 1);
        ::chmod(pair.header.c_str(), 0644);
        ASSERT_TRUE(DeliverPair(folder, pair.header, pair.items).delivered);
        struct stat info {};
        ::stat((folder / pair.items.filename()).c_str(), &info);
        // Items and header are both checked because only the header's source mode was changed; the
        // two must still come out alike.
        EXPECT_EQ(info.st_mode & 0777, folderMode == 0750 ? 0640u : 0600u) << folderMode;
        ::stat((folder / pair.header.filename()).c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, folderMode == 0750 ? 0640u : 0600u) << folderMode;
    }
}

TEST(PairDelivery, AReemplazadosThatIsNoRealFolderIsRefusedAndTheFolderKeepsItsPair) {
    // Two things may stand where the folder for replaced files belongs: a symbolic link to a real
    // directory, and a plain file. The link matters most, since following it would move payroll
    // files out of the public folder.
    for (const bool link : {true, false}) {
        Folder work;
        const fs::path folder = work / "publico";
        const fs::path elsewhere = work / "fuera";
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        const Pair first = generated(work.path(), 1);
        ASSERT_TRUE(DeliverPair(folder, first.header, first.items).delivered);
        // Making the link works because the first delivery had nothing to retire and left no
        // "Reemplazados"; creating it over an existing entry would throw.
        if (link)
            fs::create_directory_symlink(elsewhere, folder / "Reemplazados");
        else
            write(folder / "Reemplazados", "x");
        const Pair second = generated(work.path(), 2);
        const PairDeliveryResult result = DeliverPair(folder, second.header, second.items);
        EXPECT_FALSE(result.delivered);
        // The reason has to name the full path, so whoever reads it knows which entry to remove.
        EXPECT_NE(result.reason.find((folder / "Reemplazados").string()), std::string::npos)
            << result.reason;
        EXPECT_TRUE(entries(elsewhere).empty()) << "nothing leaves the public folder";
        EXPECT_EQ(checkInvariant(folder),
                  (std::map<std::string, std::string>{{"1_20240229", "1"}}));
        // The three entries are the first pair and the link or file called "Reemplazados".
        EXPECT_EQ(entries(folder).size(), 3u) << "no hidden copy stays";
    }
}

TEST(PairDelivery, BytesOtherThanTheGeneratedOnesAreNotDelivered) {
    Folder work;
    const fs::path folder = work / "publico";
    fs::create_directories(folder);
    const Pair pair = generated(work.path(), 1);
    // The last argument gives the digests expected of the header and of the items. Only the second
    // is wrong here, yet neither file may appear: a pair is delivered whole or not at all.
    const PairDeliveryResult result =
        DeliverPair(folder, pair.header, pair.items, {sha("cab 1\r\n"), sha("otro")});
    EXPECT_FALSE(result.delivered);
    EXPECT_NE(result.reason.find("SHA-256"), std::string::npos) << result.reason;
    // The listing includes hidden names, so this also proves that the copies made for checking are
    // gone.
    EXPECT_TRUE(entries(folder).empty());
}

// The states a delivery killed after writing its intent can leave (one rename done after
// another); the next delivery finishes it before its own, so each ends with its pair
// delivered, the killed run's pair in Reemplazados, and nothing lost.
TEST(PairDelivery, ADeliveryKilledAtAnyRenameIsFinishedByTheNext) {
    // Covers five states: 0 is an intent written with no rename done, 4 is every rename done with
    // only the intent left to remove.
    for (int renamesDone = 0; renamesDone <= 4; ++renamesDone) {
        SCOPED_TRACE(renamesDone);
        Folder work;
        const fs::path folder = work / "publico";
        fs::create_directories(folder / "Reemplazados");
        const Pair first = generated(work.path(), 1);
        ASSERT_TRUE(DeliverPair(folder, first.header, first.items).delivered);
        // Run 2's delivery as it stood when it died: its copies, its intent, some renames.
        const Pair second = generated(work.path(), 2);
        // The hidden copies stand in the public folder itself, so publishing one is a rename
        // within a single file system and no reader meets a half-written file.
        fs::copy_file(second.header, folder / ".SAPCAB_1_20240229_2.txt.entrega-abc");
        fs::copy_file(second.items, folder / ".SAPDET_1_20240229_2.txt.entrega-abd");
        DeliveryIntent intent;
        // Each retirement gives the name in the public folder and then the new name inside
        // "Reemplazados". Neither carries a path.
        intent.retirements = {{"SAPCAB_1_20240229_1.txt", "SAPCAB_1_20240229_1_x.txt"},
                              {"SAPDET_1_20240229_1.txt", "SAPDET_1_20240229_1_x.txt"}};
        // The items are listed before the header, the reverse of the retirements. A header
        // therefore appears only once its items are in place.
        intent.publications = {
            {".SAPDET_1_20240229_2.txt.entrega-abd", "SAPDET_1_20240229_2.txt", sha("det 2\r\n")},
            {".SAPCAB_1_20240229_2.txt.entrega-abc", "SAPCAB_1_20240229_2.txt", sha("cab 2\r\n")}};
        write(folder / ".qvorpane-entrega-muerta.intent", IntentText(intent));
        // The same four moves as the intent, in the same order: old header out, old items out, new
        // items in, new header in. Another order would build states in which a header stands
        // without its items.
        const std::pair<std::string, std::string> renames[] = {
            {"SAPCAB_1_20240229_1.txt", "Reemplazados/SAPCAB_1_20240229_1_x.txt"},
            {"SAPDET_1_20240229_1.txt", "Reemplazados/SAPDET_1_20240229_1_x.txt"},
            {".SAPDET_1_20240229_2.txt.entrega-abd", "SAPDET_1_20240229_2.txt"},
            {".SAPCAB_1_20240229_2.txt.entrega-abc", "SAPCAB_1_20240229_2.txt"}};
        for (int i = 0; i < renamesDone; ++i)
            fs::rename(folder / renames[i].first, folder / renames[i].second);
        // The interrupted state itself must satisfy readers, before any recovery. After one
        // rename, for instance, the items of run 1 stand alone, which is allowed; after two, no
        // pair stands at all.
        checkInvariant(folder);

        const Pair third = generated(work.path(), 3);
        const PairDeliveryResult result = DeliverPair(folder, third.header, third.items);
        ASSERT_TRUE(result.delivered) << result.reason;
        EXPECT_EQ(checkInvariant(folder),
                  (std::map<std::string, std::string>{{"1_20240229", "3"}}));
        // The finished pair is reported even when renamesDone is 4 and nothing was left to move,
        // because the intent was still there.
        ASSERT_EQ(result.completed.size(), 1u);
        EXPECT_EQ(result.completed[0].header, "SAPCAB_1_20240229_2.txt");
        EXPECT_EQ(result.completed[0].itemsSha256, sha("det 2\r\n"));
        const std::vector<std::string> kept = entries(folder / "Reemplazados");
        EXPECT_EQ(kept.size(), 4u) << "runs 1 and 2 kept";
        // The three entries are "Reemplazados" and the two files of run 3.
        EXPECT_EQ(entries(folder).size(), 3u) << "no intent or copy stays";
    }
}

// A pair that stands delivered is recorded before its intent goes: when the record cannot be
// made (the process dying there alike), the intent stays and the next delivery records it.
TEST(PairDelivery, APairIsRecordedBeforeItsIntentGoesAndTheNextDeliveryRecordsItIfItWasNot) {
    Folder work;
    const fs::path folder = work / "publico";
    fs::create_directories(folder);
    std::vector<std::pair<std::string, bool>> recorded;
    // A recorder that throws does not undo the delivery: the pair stays delivered and the
    // exception's text goes into `unrecorded`.
    const DeliveredRecorder refusing = [](const CompletedPair&, bool) {
        throw std::runtime_error("sin servidor");
    };
    // The flag tells a pair finished on behalf of an earlier delivery (true) from the caller's own
    // (false).
    const DeliveredRecorder keeping = [&](const CompletedPair& pair, bool completed) {
        recorded.emplace_back(pair.header, completed);
    };
    const Pair first = generated(work.path(), 1);
    const PairDeliveryResult one = DeliverPair(folder, first.header, first.items, {}, refusing);
    ASSERT_TRUE(one.delivered) << one.reason;
    EXPECT_EQ(one.unrecorded, std::vector<std::string>{"sin servidor"});
    EXPECT_EQ(entries(folder).size(), 3u) << "the pair and its intent";
    const Pair second = generated(work.path(), 2);
    ASSERT_TRUE(DeliverPair(folder, second.header, second.items, {}, keeping).delivered);
    // The order matters too: the pair left over from the first delivery is recorded before the
    // second one's.
    EXPECT_EQ(recorded,
              (std::vector<std::pair<std::string, bool>>{{"SAPCAB_1_20240229_1.txt", true},
                                                         {"SAPCAB_1_20240229_2.txt", false}}));
    EXPECT_EQ(entries(folder).size(), 3u) << "Reemplazados and the second pair, no intent";
}

TEST(PairDelivery, WhatDeadDeliveriesLeftBeforeTheirIntentGoesAndLiveOnesStay) {
    Folder work;
    const fs::path folder = work / "publico";
    fs::create_directories(folder);
    // A copy that nobody holds locked, with no intent naming it: its delivery died early, so it is
    // removed.
    write(folder / ".SAPCAB_1_20240229_5.txt.entrega-dead01", "cab 5");
    // This text lacks the closing "fin" line, so it counts as no intent: it is removed and its
    // retirement of "x" is not carried out.
    write(folder / ".qvorpane-entrega-cortada.intent", "qvorpane-entrega 1\nretirar\tx\ty\n");
    write(folder / ".SAPDET_1_20240229_6.txt.entrega-live01", "det 6");
    // The lock stands for a delivery still at work. flock belongs to the open file description, so
    // even within this one process another open of the same file finds it locked.
    const int live = ::open((folder / ".SAPDET_1_20240229_6.txt.entrega-live01").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    const Pair pair = generated(work.path(), 1);
    ASSERT_TRUE(DeliverPair(folder, pair.header, pair.items).delivered);
    EXPECT_EQ(entries(folder),
              (std::vector<std::string>{".SAPDET_1_20240229_6.txt.entrega-live01",
                                        "SAPCAB_1_20240229_1.txt", "SAPDET_1_20240229_1.txt"}));
    ::close(live);
}

TEST(PairDelivery, DeliveriesOfOneDateAtOnceLeaveOnePairAndKeepTheOthers) {
    constexpr int kRuns = 12;
    Folder work;
    const fs::path folder = work / "publico";
    fs::create_directories(folder);
    std::vector<Pair> pairs;
    for (int session = 1; session <= kRuns; ++session)
        pairs.push_back(generated(work.path(), session));
    // Sized before the threads start, so each one writes its own element and the vector does not
    // move under them.
    std::vector<PairDeliveryResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.emplace_back(
            [&, i] { results[i] = DeliverPair(folder, pairs[i].header, pairs[i].items); });
    // The results and the folder are read only after every thread has ended.
    for (std::thread& run : runs)
        run.join();
    for (const PairDeliveryResult& result : results)
        EXPECT_TRUE(result.delivered) << result.reason;
    // Which session ends up last depends on scheduling, so only the number of headers is checked.
    // Each later delivery sets one pair aside, hence 2 * (12 - 1) = 22 files in "Reemplazados".
    EXPECT_EQ(checkInvariant(folder).size(), 1u);
    EXPECT_EQ(entries(folder).size(), 3u);
    EXPECT_EQ(entries(folder / "Reemplazados").size(), 2u * (kRuns - 1));
}

TEST(DeliveryIntent, ATextCutShortIsNoIntent) {
    DeliveryIntent intent;
    intent.retirements = {{"a", "b"}};
    intent.publications = {{".c", "c", "00"}};
    const std::string text = IntentText(intent);
    // Asserted, not just expected, because the next line dereferences the parsed value.
    ASSERT_TRUE(ParseIntent(text));
    EXPECT_EQ(ParseIntent(text)->publications[0].name, "c");
    // Four characters is the length of the closing line "fin\n"; without it a reader cannot know
    // that the list is complete.
    EXPECT_FALSE(ParseIntent(text.substr(0, text.size() - 4)));
    // This text is complete, but "../x" is refused: a name with a path could move files outside
    // the public folder.
    EXPECT_FALSE(ParseIntent("qvorpane-entrega 1\nretirar\t../x\ty\nfin\n")) << "names only";
}

// The driver's side of the engine, with a backend that records what it is told.
class RecordingBackend final : public RunBackend {
  public:
    std::map<std::string, fs::path> files; ///< what fetch hands over, by server path
    // Kept in the order of the calls, so a test can check both how many facts were told and what
    // they said.
    std::vector<DeliveryFact> facts;
    int removals = 0;

    // An unknown path answers as a failed download does: an empty path, with the text in `error`.
    fs::path fetch(const std::string& serverPath, std::string& error) override {
        const auto it = files.find(serverPath);
        if (it != files.end())
            return it->second;
        error = "Error al descargar el archivo desde el Servidor. no está";
        return {};
    }
    void record(const DeliveryFact& fact) override { facts.push_back(fact); }
    void removeServerFiles(const GeneratedPair&) noexcept override { ++removals; }
};

TEST(RunDelivery, RecordsWhatHappenedOnlyOnceItHappened) {
    Folder work;
    const fs::path folder = work / "publico";
    fs::create_directories(folder);
    const Pair pair = generated(work.path(), 1);
    // The "/srv/" paths are not opened; they serve as keys into the backend's files. The digests
    // are those of the texts generated() writes for session 1.
    const GeneratedPair server{"/srv/" + pair.header.filename().string(),
                               "/srv/" + pair.items.filename().string(), sha("cab 1\r\n"),
                               sha("det 1\r\n")};
    {
        RecordingBackend backend; // the item file never arrives
        // With only the header registered, the fetch of the items fails. Even so, exactly one fact
        // is recorded, the server's files are removed once, and the header alone does not reach
        // the folder.
        backend.files[server.header] = pair.header;
        const RunDelivery result = DeliverRun(backend, {true, folder}, server);
        EXPECT_EQ(result.state, DeliveryState::NotDelivered);
        ASSERT_EQ(backend.facts.size(), 1u);
        EXPECT_EQ(backend.facts[0].state, DeliveryState::NotDelivered);
        EXPECT_NE(backend.facts[0].reason.find("Error al descargar el archivo desde el Servidor. "),
                  std::string::npos);
        EXPECT_EQ(backend.removals, 1);
        EXPECT_TRUE(entries(folder).empty());
    }
    // Session 1 again yields the same names and bytes, so the paths and digests in `server` still
    // fit.
    const Pair again = generated(work.path(), 1);
    RecordingBackend backend;
    backend.files = {{server.header, again.header}, {server.items, again.items}};
    const RunDelivery result = DeliverRun(backend, {true, folder}, server);
    EXPECT_EQ(result.state, DeliveryState::Delivered);
    ASSERT_EQ(backend.facts.size(), 1u);
    EXPECT_EQ(backend.facts[0].state, DeliveryState::Delivered);
    EXPECT_EQ(backend.facts[0].header, "SAPCAB_1_20240229_1.txt");
    EXPECT_EQ(backend.facts[0].itemsSha256, sha("det 1\r\n"));
    EXPECT_EQ(backend.facts[0].folder, folder.string());

    // This backend has no files at all, so a fetch would fail; the state OnServer shows that the
    // outcome does not depend on one.
    RecordingBackend transfer;
    EXPECT_EQ(DeliverRun(transfer, {false, {}}, server).state, DeliveryState::OnServer);
    ASSERT_EQ(transfer.facts.size(), 1u);
    EXPECT_EQ(transfer.facts[0].state, DeliveryState::OnServer);
    EXPECT_EQ(transfer.removals, 0) << "the transfer takes them from the server";
}

} // namespace

namespace {

TEST(WorkFolder, KeepsTheLatestPairOfEachCompanyAndDateAndRemovesAbandonedFolders) {
    Folder work;
    for (const char* name : {"SAPCAB_1_20240229_1.txt", "SAPDET_1_20240229_1.txt",
                             "SAPCAB_1_20240229_2.txt", "SAPDET_1_20240229_2.txt",
                             "SAPCAB_1_20240131_1.txt", "SAPCAB_2_20240229_1.txt", "otro.txt"})
        write(work / name, "x");
    // Session 1 of company 1 and 20240229 goes, header and items. The other date, the other
    // company and the unrelated file stay, which leaves five of the seven files.
    KeepLatestPair(work.path(), "SAPCAB_1_20240229_2.txt");
    EXPECT_EQ(entries(work.path()),
              (std::vector<std::string>{"SAPCAB_1_20240131_1.txt", "SAPCAB_1_20240229_2.txt",
                                        "SAPCAB_2_20240229_1.txt", "SAPDET_1_20240229_2.txt",
                                        "otro.txt"}));

    const fs::path parent = work / "tmp";
    fs::create_directories(parent);
    // Held in an optional so that the test can end this owner at a chosen moment while the other
    // one lives on.
    std::optional<PrivateWorkFolder> killed(std::in_place, parent, "qvorpane-generate");
    // A copy of the path, since it is still needed after the owner has been destroyed.
    const fs::path left = killed->path();
    {
        const PrivateWorkFolder live(parent, "qvorpane-generate");
        PrivateWorkFolder::RemoveAbandoned(parent, "qvorpane-generate");
        EXPECT_TRUE(fs::exists(left) && fs::exists(live.path())) << "their owners live";
        // What a kill leaves: the folder without its owner's lock.
        const int lock = ::open((left / ".owner").c_str(), O_RDONLY);
        ::flock(lock, LOCK_UN);
        ::close(lock);
        // Destroying the owner first, then building the folder again by hand, leaves a ".owner"
        // file that nobody has locked, next to a generated file: what RemoveAbandoned has to
        // recognise as dead.
        killed.reset();
        fs::create_directories(left);
        write(left / ".owner", "");
        write(left / "SAPCAB_1_20240229_9.txt", "x");
        PrivateWorkFolder::RemoveAbandoned(parent, "qvorpane-generate");
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(live.path()));
    }
    // The live folder went with its owner at the end of the block, so nothing may remain.
    EXPECT_TRUE(entries(parent).empty());
}

} // namespace
