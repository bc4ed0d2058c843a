/*
 * Fills NM_SAPMC with made-up accounting documents whose debits and credits come to the same
 * total. InsertLoadRecords empties the table and hands over to AddLoadRecords, which writes every
 * line through one prepared statement and commits once at the end. The generator is seeded inside
 * AddLoadRecords, so calls with the same counts give the same amounts whatever the date.
 */
#include "loadrecords.h"

#include <cstdint>

namespace qv::server::bench {
namespace {

// splitmix64: the same records on every run.
uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

const char* ShapeName(TextShape shape) {
    return shape == TextShape::Distinct ? "distinct" : "repeated";
}

// Each document: half debits to expense accounts with a cost centre, half credits to
// payables with a third party, sharing the debits out; the last credit takes what is left.
void InsertLoadRecords(Connection& db, int documents, int linesPerDocument, const std::string& date,
                       TextShape shape) {
    // There is no WHERE: the records of other companies and dates go too.
    db.executeScript("DELETE FROM NM_SAPMC");
    AddLoadRecords(db, documents, linesPerDocument, date, shape);
}

void AddLoadRecords(Connection& db, int documents, int linesPerDocument, const std::string& date,
                    TextShape shape) {
    const bool distinct = shape == TextShape::Distinct;
    Transaction transaction(db);
    auto insert = db.prepare(
        "INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, "
        "CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, NIT_TERC, "
        "VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?1, ?1, ?2, ?3, "
        "'NO', ?4, 'N', ?5, ?6, '0101', 'N', 'D', ?7, ?8, ?9, ?10, 'CARGA', ?1, 'A')");
    uint64_t random = 20240331;
    // With 5 lines there are 2 debits and 3 credits; debits of 2000.00 in all give credits of
    // 666.66, 666.66 and 666.68.
    const int kDebits = linesPerDocument / 2;
    const int kCredits = linesPerDocument - kDebits;
    for (int document = 1; document <= documents; ++document) {
        int64_t debitCents = 0;
        int64_t creditCents = 0;
        for (int line = 0; line < linesPerDocument; ++line) {
            // Debits come first, so debitCents is complete before the first credit divides it.
            const bool debit = line < kDebits;
            const int employee = distinct ? document * 37 + line : 0;
            int64_t cents = 0;
            // A debit lies between 1000.00 and 9000999.99. The sums are kept in whole cents, so
            // the last credit balances the document exactly.
            if (debit)
                debitCents += cents = static_cast<int64_t>(nextRandom(random) % 900000000) + 100000;
            else if (line + 1 < linesPerDocument)
                creditCents += cents = debitCents / kCredits;
            else
                cents = debitCents - creditCents;
            // The statement serves again for each line, so it is reset before the new values,
            // listed in the order ?1 to ?10, are bound.
            insert->reset();
            BindAll(*insert,
                    {date, int64_t{document}, int64_t{debit ? 1001 + line : 9001},
                     std::string(debit ? "40" : "50"),
                     std::string(debit ? "5105" : "2505") + std::to_string(1000 + line),
                     debit ? SqlValue("21" + std::to_string(10000 + line)) : SqlValue(),
                     debit ? SqlValue() : SqlValue(std::to_string(1010200000 + employee)),
                     static_cast<double>(cents) / 100, std::string(debit ? "D" : "C"),
                     distinct ? std::string(debit ? "Sueldo básico del empleado "
                                                  : "Nómina por pagar al empleado ") +
                                    std::to_string(employee)
                              : std::string(debit ? "Sueldo básico" : "Nómina por pagar")});
            insert->step();
        }
    }
    transaction.commit();
}

} // namespace qv::server::bench
