/*
 * Fills a database with repeatable sample data: companies, parameters, programs, places, payroll
 * postings and two users. LoadDemoData runs the inserts inside one transaction and adds the users
 * once it has committed. Payroll postings start as a Payroll of random amounts, become a vector of
 * Record lines that balance, and reach the table through one RecordWriter. Some documents are then
 * altered on purpose to carry a single known irregularity. A single Random is passed by reference
 * through the posting writers, so the order of their calls and the number of draws each makes
 * determine the amounts of all later documents.
 */
#include "demo/demo_data.h"

#include "auth/users.h"
#include "db/dialect.h"
#include "demo/demo_places.h"
#include "demo/png_image.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace qv::server {
namespace {

// Goes into ACT_USUA of the rows inserted here; AddUser is not given it.
constexpr const char* kAuditUser = "PELMAR";

// A small deterministic generator (splitmix64), the same on every platform.
class Random {
  public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    // Advances the state by a fixed odd step and returns a scrambled copy of it. The sums and
    // products wrap modulo 2^64, which is well defined for unsigned types.
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both ends are included: between(80, 600) takes the remainder by 521 and adds 80. Requires
    // low <= high, since high = low - 1 would divide by zero. A plain remainder is used because
    // the results of std::uniform_int_distribution differ between standard libraries.
    int64_t between(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(next() % static_cast<uint64_t>(high - low + 1));
    }

  private:
    uint64_t m_state;
};

// A third party of a credit line: nit goes to NIT_TERC and name is appended to the remark.
struct Entity {
    const char* nit;
    const char* name;
};

// Each regular document draws one entry from this table and one from kPension; the other four
// entities are the same in all documents.
constexpr std::array<Entity, 4> kHealth = {{{"800088702", "EPS Sura"},
                                            {"900156264", "Nueva EPS"},
                                            {"800251440", "EPS Sanitas"},
                                            {"800130907", "Salud Total EPS"}}};
constexpr std::array<Entity, 4> kPension = {{{"900336004", "Colpensiones"},
                                             {"800144331", "Porvenir"},
                                             {"800138188", "Protección"},
                                             {"800149496", "Colfondos"}}};
constexpr Entity kRisk = {"800256161", "ARL Sura"};
constexpr Entity kFamilyFund = {"890303208", "Comfandi"};
constexpr Entity kIcbf = {"899999239", "ICBF"};
constexpr Entity kSena = {"899999034", "SENA"};

// Indexed by the document's position modulo 5, in step with the middle digits that costCentreOf
// produces.
constexpr std::array<const char*, 5> kAreas = {"Producción", "Corte", "Confección",
                                               "Administración", "Ventas"};

// One row of NM_SAPMC being built.
struct Record {
    // The defaults describe a debit line of the main company on the first process date. The const
    // char* members do not own their text, so they must point to literals or constants that
    // outlive the record.
    int company = demo::kCompany;
    const char* processDate = demo::kFirstProcessDate;
    int document = 0;
    int conceptCode = 0;
    const char* recordType = "NO";
    // Key and nature go together: "40" with "D" for a debit, "50" with "C" for a credit. Code that
    // builds a credit has to set both.
    const char* key = "40";
    std::string account;
    std::string costCentre; // empty: none
    const char* businessUnit = "0101";
    const char* postingType = "N";
    const char* labour = "D";
    // Empty is stored as NULL, as for the cost centre.
    std::string thirdParty;
    double amount = 0;
    const char* nature = "D";
    std::string remark;
};

class RecordWriter {
  public:
    // Prepares the INSERT once for all rows. ?2 is used twice, so the process date and the
    // document date are equal, and the 17 values bound in write() must keep the order of the
    // placeholders.
    explicit RecordWriter(Connection& db)
        : m_insert(db.prepare(
              "INSERT INTO NM_SAPMC (COD_EMPR, FEC_PROC, FEC_DOCU, IDE_DOCU, COD_CONC, TIP_REGI, "
              "CLA_CONT, MAN_SCME, COD_CUEN, COD_CCOS, COD_UNEG, TIP_CONT, TIP_MANO, NIT_TERC, "
              "VAL_TRAN, NAT_TRAN, OBS_ERVA, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?1, ?2, ?2, "
              "?3, ?4, ?5, ?6, 'N', ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, 'A')")) {}

    void write(const Record& r) {
        const std::string date(r.processDate);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset comes before the bind.
        m_insert->reset();
        BindAll(*m_insert,
                {int64_t{r.company}, date, int64_t{r.document}, int64_t{r.conceptCode},
                 std::string(r.recordType), std::string(r.key), r.account, optional(r.costCentre),
                 std::string(r.businessUnit), std::string(r.postingType), std::string(r.labour),
                 optional(r.thirdParty), r.amount, std::string(r.nature), r.remark,
                 std::string(kAuditUser), date.substr(0, 10) + " 18:30:00"});
        m_insert->step();
    }

  private:
    // Turns an empty string into SQL NULL, so that a missing cost centre or third party differs
    // from an empty text.
    static SqlValue optional(const std::string& text) {
        if (text.empty())
            return std::monostate{};
        return text;
    }

    std::unique_ptr<Statement> m_insert;
};

// The amounts of one area's payroll, in whole pesos.
struct Payroll {
    int64_t salaries, overtime, transport;
    int64_t employerHealth, employerPension, risk, familyFund, icbf, sena;
    int64_t employeeHealth, employeePension;

    int64_t gross() const { return salaries + overtime + transport; }
    // The employee shares are held back from the pay here and added to the health and pension
    // credits in regularDocument, which keeps the document balanced.
    int64_t payable() const { return gross() - employeeHealth - employeePension; }
};

// The rate is in hundredths of a percent: 850 is 8.5 %, so percent(10500000, 850) is 892500. The
// division drops any fraction, but the bases used here are multiples of 50000 and divide exactly.
int64_t percent(int64_t base, int64_t perTenThousand) {
    return base * perTenThousand / 10000;
}

// Draws three numbers, one per statement, so their order is fixed. Reordering or adding a draw
// changes the amounts of this document and of those after it.
Payroll makePayroll(Random& random) {
    Payroll p{};
    p.salaries = random.between(80, 600) * 100000;
    p.overtime = random.between(1, 40) * 50000;
    p.transport = random.between(4, 40) * 162000;
    // The transport allowance is left out of the base for the contributions, though it is part of
    // gross().
    const int64_t base = p.salaries + p.overtime;
    p.employerHealth = percent(base, 850);
    p.employerPension = percent(base, 1200);
    p.risk = percent(base, 52);
    p.familyFund = percent(base, 400);
    p.icbf = percent(base, 300);
    p.sena = percent(base, 200);
    p.employeeHealth = percent(base, 400);
    p.employeePension = percent(base, 400);
    return p;
}

// Takes the two month digits of a date written as YYYY-MM-DD. Any month other than "01" gives the
// February text, so a further process date needs its own case.
std::string monthName(const char* processDate) {
    return std::string(processDate).substr(5, 2) == "01" ? "enero 2024" : "febrero 2024";
}

// The 16 lines of one area's payroll document: nine debits with the cost centre, seven
// credits to the payables and the social-security entities.
std::vector<Record> regularDocument(Random& random, const char* date, int company, int document,
                                    const std::string& costCentre, const char* area) {
    const Payroll p = makePayroll(random);
    const Entity& health = kHealth[random.next() % kHealth.size()];
    const Entity& pension = kPension[random.next() % kPension.size()];
    const std::string suffix = " " + monthName(date) + " - " + area;
    // Compared as std::string because == on two const char* would compare addresses, not text.
    const char* labour =
        std::string(area) == "Administración" || std::string(area) == "Ventas" ? "I" : "D";
    std::vector<Record> lines;
    // Keeps the Record defaults for key and nature, which already describe a debit.
    auto debit = [&](int conceptCode, const char* type, const char* account, int64_t amount,
                     const char* text) {
        Record r;
        r.company = company;
        r.processDate = date;
        r.document = document;
        r.conceptCode = conceptCode;
        r.recordType = type;
        r.account = account;
        r.costCentre = costCentre;
        r.labour = labour;
        r.amount = static_cast<double>(amount);
        r.remark = std::string(text) + suffix;
        lines.push_back(r);
    };
    // Leaves the cost centre empty, and the third party too when entity is null, so both are
    // stored as NULL.
    auto credit = [&](int conceptCode, const char* type, const char* account, int64_t amount,
                      const Entity* entity, const char* text) {
        Record r;
        r.company = company;
        r.processDate = date;
        r.document = document;
        r.conceptCode = conceptCode;
        r.recordType = type;
        r.key = "50";
        r.nature = "C";
        r.account = account;
        r.labour = labour;
        r.thirdParty = entity ? entity->nit : "";
        r.amount = static_cast<double>(amount);
        r.remark = std::string(text) + (entity ? std::string(" ") + entity->name : "") + suffix;
        lines.push_back(r);
    };
    // The order of these calls matters: writeFaultyDocuments picks lines by index, with 0 the
    // salaries, 1 the overtime, 2 the transport and 9 the payable.
    debit(1001, "NO", "51050601", p.salaries, "Sueldos");
    debit(1005, "NO", "51051501", p.overtime, "Horas extras");
    debit(1010, "NO", "51052701", p.transport, "Auxilio de transporte");
    debit(3001, "AP", "51056901", p.employerHealth, "Aporte salud empresa");
    debit(3002, "AP", "51057001", p.employerPension, "Aporte pensión empresa");
    debit(3003, "AP", "51056801", p.risk, "Aporte riesgos laborales");
    debit(3004, "AP", "51057201", p.familyFund, "Aporte caja de compensación");
    debit(3005, "AP", "51057501", p.icbf, "Aporte ICBF");
    debit(3006, "AP", "51057801", p.sena, "Aporte SENA");
    // Credits equal debits. With salaries 10000000, overtime 500000 and transport 648000, gross is
    // 11148000 and each employee share is 420000, so the payable is 10308000. The 840000 held back
    // returns in the next two credits; health, for instance, is 892500 + 420000 = 1312500.
    credit(9001, "NO", "25050101", p.payable(), nullptr, "Salarios por pagar");
    credit(3001, "AP", "23700501", p.employerHealth + p.employeeHealth, &health, "Salud");
    credit(3002, "AP", "23700601", p.employerPension + p.employeePension, &pension, "Pensión");
    credit(3003, "AP", "23700801", p.risk, &kRisk, "Riesgos laborales");
    credit(3004, "AP", "23701001", p.familyFund, &kFamilyFund, "Caja de compensación");
    credit(3005, "AP", "23701101", p.icbf, &kIcbf, "ICBF");
    credit(3006, "AP", "23701201", p.sena, &kSena, "SENA");
    return lines;
}

// Index 0 gives "2101001" and index 6 gives "2102007": the middle two digits cycle through 1 to 5,
// the last three are the index plus one.
std::string costCentreOf(int index) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "21%02d%03d", index % 5 + 1, index + 1);
    return buffer;
}

void writeDocument(RecordWriter& writer, const std::vector<Record>& lines) {
    for (const Record& r : lines)
        writer.write(r);
}

// Numbers the documents 1 to count, starting again for each date and company; a document is
// therefore identified by company, date and number together.
void writeRegularDocuments(RecordWriter& writer, Random& random, const char* date, int company,
                           int count) {
    for (int i = 0; i < count; ++i)
        writeDocument(writer, regularDocument(random, date, company, i + 1, costCentreOf(i),
                                              kAreas[static_cast<size_t>(i) % kAreas.size()]));
}

// These documents share company and date with the first regular batch, so their ids must lie
// outside the numbers used there. Each starts as a balanced document and receives one kind of
// change.
void writeFaultyDocuments(RecordWriter& writer, Random& random) {
    const char* date = demo::kFirstProcessDate;
    auto unbalanced = regularDocument(random, date, demo::kCompany, demo::kUnbalancedDocumentId,
                                      costCentreOf(0), kAreas[0]);
    unbalanced[9].amount -= 1000; // the payable no longer matches the debits
    writeDocument(writer, unbalanced);

    auto wrongKey = regularDocument(random, date, demo::kCompany, demo::kWrongKeyDocumentId,
                                    costCentreOf(1), kAreas[1]);
    // Only the key changes; the nature stays "D" and the amounts still balance.
    wrongKey[2].key = "50"; // a credit key on a debit line
    writeDocument(writer, wrongKey);

    auto noCostCentre = regularDocument(random, date, demo::kCompany, demo::kNoCostCentreDocumentId,
                                        costCentreOf(2), kAreas[2]);
    // The other eight debits keep their cost centre; this one is stored with NULL.
    noCostCentre[0].costCentre.clear();
    writeDocument(writer, noCostCentre);

    auto zeroAndNegative = regularDocument(
        random, date, demo::kCompany, demo::kZeroAndNegativeDocumentId, costCentreOf(3), kAreas[3]);
    // Copies of the overtime and transport lines, so they keep the account, concept and cost
    // centre of a valid debit.
    Record zero = zeroAndNegative[1];
    zero.amount = 0;
    zero.remark = "Horas extras sin novedad";
    Record negative = zeroAndNegative[2];
    negative.amount = -150000;
    negative.remark = "Reintegro auxilio de transporte";
    // Lowering the payable by the same 150000 keeps the totals equal. It is done before the insert
    // below, which moves the payable from index 9 to 11 and brings the document to 18 lines.
    zeroAndNegative[9].amount -= 150000; // the negative debit becomes a credit
    zeroAndNegative.insert(zeroAndNegative.begin() + 3, {zero, negative});
    writeDocument(writer, zeroAndNegative);
}

// One document of 1,200 lines: a salary debit and its payable credit for 600 employees.
void writeLargeDocument(RecordWriter& writer, Random& random) {
    for (int employee = 0; employee < demo::kLargeDocumentLines / 2; ++employee) {
        const int64_t amount = random.between(13, 120) * 100000;
        // The step of 37 gives each employee a distinct id, from 1010200000 to 1010222163 for 600
        // employees, within the range of a 32-bit int.
        const std::string id = std::to_string(1010200000 + employee * 37);
        Record salary;
        salary.processDate = demo::kSecondProcessDate;
        salary.document = demo::kLargeDocumentId;
        salary.conceptCode = 1020;
        salary.recordType = "PR";
        salary.account = "51053001";
        // The remainder reuses the cost centres of the regular documents instead of creating new
        // ones.
        salary.costCentre = costCentreOf(employee % demo::kRegularDocumentsPerDate);
        salary.amount = static_cast<double>(amount);
        salary.remark = "Prima de servicios empleado " + id;
        // Copying the salary line carries over date, document, concept and amount, so each pair
        // balances by itself.
        Record payable = salary;
        payable.key = "50";
        payable.nature = "C";
        payable.account = "25100101";
        payable.costCentre.clear();
        payable.thirdParty = id;
        payable.remark = "Prima por pagar empleado " + id;
        writer.write(salary);
        writer.write(payable);
    }
}

void insertCompanies(Connection& db, const std::string& stamp) {
    struct Company {
        int code;
        const char* name;
        const char* nit;
        uint32_t background, accent;
    };
    const Company companies[] = {
        {1, "Confecciones Andinas del Valle S.A.S.", "900412783-1", 0x1F4E79, 0xF2C14E},
        {2, "Distribuidora Cafetera del Quindío S.A.", "800517264-1", 0x4B2E1E, 0x8DB255},
    };
    for (const Company& c : companies) {
        // BMP_REPO receives the PNG bytes of a generated 80 by 50 logo, despite the column's name.
        const std::string logo = EncodePng(MakeLogo(80, 50, c.background, c.accent));
        Execute(db,
                "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO, "
                "ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?1, ?2, ?3, 169, ?4, ?5, ?6, 'A')",
                {int64_t{c.code}, std::string(c.name), std::string(c.nit), Blob{logo},
                 std::string(kAuditUser), stamp});
    }
}

// The two companies cover both cases: the first has a folder and a CTA_COMP account, the second
// has NULL in both columns and "S" instead of "N" in USA_RFTP.
void insertParameters(Connection& db, const DemoOptions& options, const std::string& stamp) {
    const std::string insert = "INSERT INTO GN_PAKAC (COD_EMPR, USA_RFTP, ARC_PHAT, ACT_USUA, "
                               "ACT_HORA, ACT_ESTA) VALUES (?1, ?2, ?3, ?4, ?5, 'A')";
    Execute(db, insert,
            {int64_t{1}, std::string("N"), options.publicFolder, std::string(kAuditUser), stamp});
    Execute(db, insert,
            {int64_t{2}, std::string("S"), std::monostate{}, std::string(kAuditUser), stamp});
    const std::string sap =
        "INSERT INTO NM_SAPCF (COD_EMPR, BUKRS, CTA_COMP, ACT_USUA, ACT_HORA, ACT_ESTA) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'A')";
    Execute(
        db, sap,
        {int64_t{1}, std::string("CO10"), std::string("29059501"), std::string(kAuditUser), stamp});
    Execute(db, sap,
            {int64_t{2}, std::string("CO20"), std::monostate{}, std::string(kAuditUser), stamp});
}

void insertPrograms(Connection& db, const std::string& stamp) {
    const std::string insert = "INSERT INTO GN_PROGR (COD_PROG, NOM_PROG, ACT_USUA, ACT_HORA, "
                               "ACT_ESTA) VALUES (?1, ?2, ?3, ?4, 'A')";
    Execute(db, insert,
            {std::string(demo::kProgram), std::string("Generación Interfaz Pelmar /Sap"),
             std::string(kAuditUser), stamp});
    Execute(db, insert,
            {std::string("NMLIQUID"), std::string("Liquidación de nómina"), std::string(kAuditUser),
             stamp});
}

// Each division row carries a country code, so the countries are inserted first. Each loop reuses
// one prepared statement, reset before its values are bound.
void insertPlaces(Connection& db, const std::string& stamp) {
    auto country = db.prepare("INSERT INTO gn_paise (cod_pais, nom_pais, abr_pais, ind_pais, "
                              "cod_mone, act_usua, act_hora, act_esta) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'A')");
    for (const DemoCountry& c : DemoCountries()) {
        country->reset();
        BindAll(*country,
                {int64_t{c.code}, std::string(c.name), std::string(c.abbreviation),
                 int64_t{c.dialCode}, int64_t{c.currency}, std::string(kAuditUser), stamp});
        country->step();
    }
    auto division = db.prepare("INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, cod_loca, "
                               "nom_mpio, act_usua, act_hora, act_esta) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'A')");
    for (const DemoDivision& d : DemoDivisions()) {
        division->reset();
        BindAll(*division,
                {int64_t{d.country}, int64_t{d.department}, int64_t{d.municipality},
                 int64_t{d.locality}, std::string(d.name), std::string(kAuditUser), stamp});
        division->step();
    }
}

} // namespace

// Does not look for rows already present; a second call issues the same inserts again.
void LoadDemoData(Connection& db, const DemoOptions& options) {
    // The audit time of the rows that are not postings; postings use their process date at
    // 18:30:00.
    const std::string stamp = "2024-01-02 08:00:00";
    {
        // One transaction for all these rows spares SQLite a commit, with its wait for the disk,
        // per insert.
        Transaction transaction(db);
        insertCompanies(db, stamp);
        insertParameters(db, options, stamp);
        insertPrograms(db, stamp);
        insertPlaces(db, stamp);
        // The fixed seed makes the amounts repeatable. Another seed, or another order of the write
        // calls below, gives different ones.
        Random random(20240131);
        RecordWriter writer(db);
        writeRegularDocuments(writer, random, demo::kFirstProcessDate, demo::kCompany,
                              demo::kRegularDocumentsPerDate);
        writeFaultyDocuments(writer, random);
        writeRegularDocuments(writer, random, demo::kSecondProcessDate, demo::kCompany,
                              demo::kRegularDocumentsPerDate);
        writeLargeDocument(writer, random);
        // The integer division yields whole documents; a remainder of records would be dropped.
        writeRegularDocuments(writer, random, demo::kFirstProcessDate, demo::kSecondCompany,
                              demo::kSecondCompanyRecords / demo::kLinesPerRegularDocument);
        transaction.commit();
    }
    // Runs after the commit, so an error while adding a user leaves the rows above in the
    // database. Both users get the same password and cost from the options.
    AddUser(db, {"ANA", "Ana María Restrepo", "A", {1, 2}}, options.userPassword,
            options.passwordCost);
    AddUser(db, {"LUIS", "Luis Fernando Gómez", "U", {1}}, options.userPassword,
            options.passwordCost);
}

} // namespace qv::server
