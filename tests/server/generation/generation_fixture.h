#pragma once

#include "generation/sap_generator.h"
#include "support/server_fixture.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::server::test {

/// @brief One NM_SAPMC row to seed; the defaults make a debit on an expense account.
struct RecordRow {
    std::string documentDate = "2024-03-31 00:00:00";
    int64_t document = 1;
    int64_t conceptCode = 1001;
    std::string recordType = "NO";
    std::string key = "40";
    std::string account = "51050601";
    std::string costCentre = "2101001";
    std::string businessUnit = "0101";
    std::string postingType = "N";
    std::string labour = "D";
    std::string thirdParty;
    std::optional<double> amount = 100;
    std::string nature = "D";
    std::string remark = "Sueldos";
};

/// @brief A debit and a credit row of one document for `amount`.
RecordRow DebitRow(int64_t document, double amount);
RecordRow CreditRow(int64_t document, double amount);

/// @brief Inserts the rows for a company and process date ("YYYY-MM-DD HH:MM:SS").
void InsertRecords(const std::filesystem::path& database, int company,
                   const std::string& processDate, const std::vector<RecordRow>& rows);

/// @brief The client's record query, as the process form sends it.
inline constexpr const char* kClientQuery = "SELECT * \r\nFROM NM_SAPMC\r\nWHERE COD_EMPR = "
                                            ":P_COD_EMPR\r\n  AND FEC_PROC = :P_FEC_PROC\r\n";

/// @brief The wire day count of a date.
double OleDate(int year, int month, int day);

/// @brief The totals of the typed outcome that follows the paths in Procesar's output.
struct ReplyTotals {
    int64_t documents = 0;
    int64_t lines = 0;
    int64_t rejected = 0;
    int64_t debitCents = 0;
    int64_t creditCents = 0;

    bool operator==(const ReplyTotals&) const = default;
};

/// @brief What Procesar answered: the text elements of the output (the summary and the two
/// paths), the totals and digests of the typed outcome after them when there is one.
struct ProcesarOutcome {
    int32_t result = -1;
    std::vector<std::string> output;
    std::string text;
    std::optional<ReplyTotals> totals;
    std::string headerSha256; ///< of the files the run wrote
    std::string itemsSha256;
};

/// @brief Sums of a written item file: lines and amounts by the side of their posting keys
/// (documents are the header file's lines); an unknown key fails the test.
ReplyTotals TotalsOfFiles(const std::filesystem::path& header, const std::filesystem::path& items,
                          int64_t rejected);

/// @brief The SHA-256 of a file as `sha256sum` prints it.
std::string Sha256Of(const std::filesystem::path& file);

/// @brief A signed-in caller of one server.
struct Caller {
    std::string token;
    int32_t session = 0;
    std::string user;
    int company = 0;
};

/// @brief The lines of a file (split at CR LF), each split at tabs.
std::vector<std::vector<std::string>> ReadTable(const std::filesystem::path& file);
std::string ReadBytes(const std::filesystem::path& file);

/// @brief The names of the entries of a folder, sorted.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

/// @brief A real server in process with the SAP generation, on a fresh demo database.
class GenerationTest : public ::testing::Test {
  protected:
    void SetUp() override;

    /// @brief Restarts the server with a generation built from these options.
    void restartWith(SapGeneratorOptions options);

    Caller signIn(const std::string& user = "ANA", int company = 1);
    ProcesarOutcome procesar(const Caller& caller, double processDate,
                             const std::string& query = kClientQuery,
                             const std::string& sapUser = "SAPNOMINA ", bool checkOnly = false);

    /// @brief The error lines of the caller's log, in their order.
    std::vector<std::string> errorLines(const Caller& caller);

    std::unique_ptr<ServerFixture> server;
};

} // namespace qv::server::test
