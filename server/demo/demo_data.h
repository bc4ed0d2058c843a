#pragma once

#include "auth/passwords.h"

#include <string>

namespace qv::server {

class Connection;

/// @brief What init-demo needs besides the database.
struct DemoOptions {
    std::string publicFolder; ///< ARC_PHAT of company 1
    std::string userPassword; ///< the password of every demo user
    PasswordCost passwordCost = PasswordCost::Interactive;
};

/// @brief The fixed shape of the demo data (the generator is deterministic).
namespace demo {
inline constexpr int kCompany = 1;
inline constexpr int kSecondCompany = 2;
inline constexpr const char* kFirstProcessDate = "2024-01-31 00:00:00";
inline constexpr const char* kSecondProcessDate = "2024-02-29 00:00:00";
inline constexpr int kRegularDocumentsPerDate = 75;
inline constexpr int kLinesPerRegularDocument = 16;
/// Company 1, first date: the regular documents plus the faulty ones (unbalanced, a key
/// against its nature, an expense without cost centre, a zero and a negative amount).
inline constexpr int kFirstDateRecords = 1266;
inline constexpr int kFirstDateDocuments = 79;
/// Company 1, second date: the regular documents plus one document of 1,200 lines.
inline constexpr int kSecondDateRecords = 2400;
inline constexpr int kSecondDateDocuments = 76;
inline constexpr int kLargeDocumentId = 950;
inline constexpr int kLargeDocumentLines = 1200;
inline constexpr int kUnbalancedDocumentId = 901;
inline constexpr int kWrongKeyDocumentId = 902;
inline constexpr int kNoCostCentreDocumentId = 903;
inline constexpr int kZeroAndNegativeDocumentId = 904;
/// Company 2, first date.
inline constexpr int kSecondCompanyRecords = 80;
inline constexpr const char* kProgram = "QVorpane";
} // namespace demo

/// @brief Fills an empty schema with the demo companies, parameters, SAP settings, users
/// (ANA: companies 1 and 2; LUIS: company 1), the program "QVorpane", countries, political
/// divisions and the interface records. @throws ServerError.
void LoadDemoData(Connection& db, const DemoOptions& options);

} // namespace qv::server
