/*
 * Turns the codes of a place into names, either from lists held in the client or by a call to the
 * application server. The constructor prepares four filtered lists and an index over each;
 * LocalQuerys opens the lists that are closed and reads the names through the indexes. Observers
 * mark an index stale when its list changes, and the next lookup rebuilds it. DiviPol bypasses
 * lists and indexes: it sends the codes to the server and copies the answer into the caller's
 * dataset.
 */
#include "divipol.h"

#include "client/sdcomconnection.h"
#include "platform/dataset.h"
#include "platform/error.h"
#include "platform/numberpatterns.h"

#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace qv {
namespace {

constexpr int kMaxKeys = 4;
using Codes = std::array<int64_t, kMaxKeys>; // unused places stay 0

// Mixes the codes in order, so the same numbers in other places generally hash apart. The
// arithmetic is unsigned, where overflow is defined, and the final shift brings high bits down
// into the low ones.
struct CodesHash {
    size_t operator()(const Codes& codes) const noexcept {
        uint64_t h = 0;
        for (const int64_t c : codes)
            h = (h ^ static_cast<uint64_t>(c)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// The limit stays below the largest 64-bit integer, so the cast in wholeValueOf is defined; NaN
// and infinities fail the first test.
bool isWhole(double value) {
    return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18;
}

std::optional<int64_t> wholeValueOf(double value) {
    if (!isWhole(value))
        return std::nullopt;
    return static_cast<int64_t>(value);
}

// A code as the number it stands for; none when no key value can equal it.
std::optional<int64_t> codeOf(const Variant& code) {
    switch (code.type()) {
    case VarType::Empty:
        // An unassigned value counts as code 0, while a Null has no number and matches nothing.
        return 0;
    case VarType::Null:
    case VarType::Array:
    case VarType::ByteArray:
        return std::nullopt;
    case VarType::UInt64:
        // A larger value would turn negative in the signed key and could match a wrong row.
        if (code.toUInt64() > static_cast<uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<int64_t>(code.toUInt64());
    case VarType::OleStr:
    case VarType::String: {
        double value = 0;
        // Text is compared by its numeric value, so a text that reads as 5 finds the same row as
        // the number 5; text that is no number, or reads as 5.5, matches nothing.
        if (!TryStrToFloat(code.toString(), value))
            return std::nullopt;
        return wholeValueOf(value);
    }
    default:
        if (code.isInteger() || code.type() == VarType::Boolean)
            return code.toInt64();
        return wholeValueOf(code.toDouble());
    }
}

const QString kProvider = QStringLiteral("DtsPTemporal");

} // namespace

/// The rows of one lookup list that pass its filter, by their key codes; the first row of
/// each key wins. Marked stale whenever the list's state or data change, rebuilt on use.
class TGnDiviPol::ListIndex {
  public:
    ListIndex(TDataSet& list, QStringList keyFields, QString nameField)
        : m_list(list), m_keyFields(std::move(keyFields)), m_nameField(std::move(nameField)) {
        // The callbacks hold this object's address, so the index must stay where it was built; the
        // list must outlive it, since the destructor still calls the list.
        const auto stale = [this](TDataSet&) { m_stale = true; };
        m_stateObserver = m_list.AddStateObserver(stale);
        m_dataObserver = m_list.AddDataObserver(stale);
    }

    ~ListIndex() {
        m_list.RemoveObserver(m_stateObserver);
        m_list.RemoveObserver(m_dataObserver);
    }

    // A copy would carry the same observer numbers and remove them a second time, while the
    // callbacks went on marking the original.
    ListIndex(const ListIndex&) = delete;
    ListIndex& operator=(const ListIndex&) = delete;

    /// The name of the first row whose keys equal the codes (as many as there are keys).
    std::optional<QString> find(std::initializer_list<const Variant*> codes) {
        // Callers pass the codes in the order of the key fields, one for each; more than kMaxKeys
        // would write past the array.
        Codes key{};
        int i = 0;
        for (const Variant* code : codes) {
            const std::optional<int64_t> value = codeOf(*code);
            // A code that can equal no key ends the search before any rebuilding.
            if (!value)
                return std::nullopt;
            key[i++] = *value;
        }
        // However many changes came since the last lookup, they cost a single rebuild here.
        if (m_stale)
            rebuild();
        const auto it = m_names.find(key);
        if (it == m_names.end())
            return std::nullopt;
        return it->second;
    }

  private:
    void rebuild() {
        m_names.clear();
        // Columns are resolved once by name, then read by position in each row.
        std::vector<int> keyColumns;
        for (const QString& name : m_keyFields)
            keyColumns.push_back(m_list.FieldByName(name).Index());
        const int nameColumn = m_list.FieldByName(m_nameField).Index();
        // A closed list counts as having no rows, so lookups in it find nothing.
        const int rows = m_list.Active() ? m_list.VisibleRecordCount() : 0;
        m_names.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r)
            addRow(r, keyColumns, nameColumn);
        // Cleared last: if a field is missing and the rebuild throws, the index stays stale and
        // the next lookup tries again.
        m_stale = false;
    }

    void addRow(int row, const std::vector<int>& keyColumns, int nameColumn) {
        Codes key{};
        for (size_t k = 0; k < keyColumns.size(); ++k) {
            const std::optional<int64_t> value = codeOf(m_list.VisibleValue(row, keyColumns[k]));
            if (!value)
                return; // a Null key equals no code
            key[k] = *value;
        }
        // Leaves an existing entry alone, which is how the first row of a key wins over later
        // duplicates.
        m_names.try_emplace(key, VarToStr(m_list.VisibleValue(row, nameColumn)));
    }

    TDataSet& m_list;
    QStringList m_keyFields;
    QString m_nameField;
    std::unordered_map<Codes, QString, CodesHash> m_names;
    bool m_stale = true;
    int m_stateObserver = 0;
    int m_dataObserver = 0;
};

namespace {

void addField(TDataSet& list, const QString& name, TFieldType type, int size = 0,
              const QString& label = {}) {
    TField& field = list.CreateField(name, type, size);
    if (!label.isEmpty())
        field.SetDisplayLabel(label);
}

// Sets up the list without opening it; the connection is known only when ensureOpen runs.
void prepareList(SClientDataSet& list, const QString& commandText, const QString& filter) {
    list.SetCommandText(commandText);
    list.SetFilter(filter);
    list.SetFiltered(true);
}

} // namespace

TGnDiviPol::TGnDiviPol() {
    prepareList(QryPais, QStringLiteral("select * from gn_paise\n"),
                QStringLiteral("cod_pais > 0"));
    addField(QryPais, QStringLiteral("cod_pais"), ftSmallint, 0, QStringLiteral("Pais"));
    addField(QryPais, QStringLiteral("nom_pais"), ftString, 40, QStringLiteral("Nombre Pais"));
    addField(QryPais, QStringLiteral("abr_pais"), ftString, 8);
    addField(QryPais, QStringLiteral("ind_pais"), ftInteger);
    addField(QryPais, QStringLiteral("cod_mone"), ftSmallint);
    addField(QryPais, QStringLiteral("act_usua"), ftString, 8);
    addField(QryPais, QStringLiteral("act_hora"), ftDateTime);
    addField(QryPais, QStringLiteral("act_esta"), ftString, 1);

    // One table, gn_divip, serves the three lower levels, told apart by their zero codes: cod_mpio
    // = 0 here, cod_mpio > 0 with cod_loca = 0 for QryMpio, and cod_loca > 0 for QryLoca. The name
    // is in nom_mpio at each of these levels.
    prepareList(
        QryDpto,
        QStringLiteral("select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0\n"),
        QStringLiteral("cod_dpto > 0"));
    addField(QryDpto, QStringLiteral("cod_dpto"), ftSmallint);
    addField(QryDpto, QStringLiteral("nom_mpio"), ftString, 30,
             QStringLiteral("Nombre Departamento"));
    addField(QryDpto, QStringLiteral("cod_pais"), ftSmallint);

    prepareList(QryMpio,
                QStringLiteral("select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   "
                               "cod_mpio  >  0 and cod_loca = 0\n"),
                QStringLiteral("cod_mpio > 0"));
    addField(QryMpio, QStringLiteral("cod_pais"), ftSmallint);
    addField(QryMpio, QStringLiteral("cod_dpto"), ftSmallint);
    addField(QryMpio, QStringLiteral("cod_mpio"), ftSmallint);
    addField(QryMpio, QStringLiteral("nom_mpio"), ftString, 30);

    prepareList(QryLoca,
                QStringLiteral("select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip "
                               "where cod_loca > 0\n"),
                QStringLiteral("cod_loca > 0"));

    const QString pais = QStringLiteral("cod_pais");
    const QString dpto = QStringLiteral("cod_dpto");
    const QString mpio = QStringLiteral("cod_mpio");
    const QString loca = QStringLiteral("cod_loca");
    const QString nombre = QStringLiteral("nom_mpio");
    // The key fields must keep the order in which LocalQuerys passes its codes, because the index
    // matches them by place and not by name.
    m_paises = std::make_unique<ListIndex>(QryPais, QStringList{pais}, QStringLiteral("nom_pais"));
    m_dptos = std::make_unique<ListIndex>(QryDpto, QStringList{pais, dpto}, nombre);
    m_mpios = std::make_unique<ListIndex>(QryMpio, QStringList{pais, dpto, mpio}, nombre);
    m_locas = std::make_unique<ListIndex>(QryLoca, QStringList{pais, dpto, mpio, loca}, nombre);
}

// Defined here because destroying the index pointers needs the full ListIndex type.
TGnDiviPol::~TGnDiviPol() = default;

void TGnDiviPol::ensureOpen(SClientDataSet& list, SDCOMConnection& connection) {
    // An open list is left as it is, so it keeps the rows and the connection of its first opening
    // even when a later call brings another connection.
    if (list.Active())
        return;
    list.SetRemoteServer(&connection);
    list.SetProviderName(kProvider);
    list.Open();
}

void TGnDiviPol::LocalQuerys(SDCOMConnection& DComConnection, const Variant& Pais,
                             const Variant& Dpto, const Variant& Mpio, const Variant& Loca,
                             QString& NomPais, QString& NomDpto, QString& NomMpio,
                             QString& NomLoca) {
    ensureOpen(QryPais, DComConnection);
    ensureOpen(QryDpto, DComConnection);
    ensureOpen(QryMpio, DComConnection);
    ensureOpen(QryLoca, DComConnection);

    // Each level is searched with the codes of the levels above it, since a lower code identifies
    // a place only within them. A Null Pais therefore gives NoExiste() for the first three names.
    NomPais = m_paises->find({&Pais}).value_or(NoExiste());
    NomDpto = m_dptos->find({&Pais, &Dpto}).value_or(NoExiste());
    NomMpio = m_mpios->find({&Pais, &Dpto, &Mpio}).value_or(NoExiste());
    // Loca is optional: Null, or a 0 that finds no row, leaves the name empty.
    NomLoca.clear();
    if (Loca.isNull())
        return;
    // An unmatched code other than 0 gives NoExiste(). That includes text that is no number,
    // because an empty optional also differs from 0.
    if (const auto name = m_locas->find({&Pais, &Dpto, &Mpio, &Loca}))
        NomLoca = *name;
    else if (codeOf(Loca) != 0)
        NomLoca = NoExiste();
}

void TGnDiviPol::DiviPol(SDCOMConnection& pDcomCnction, TDataSet& pDataset,
                         const QList<Variant>& pVaCodigos, const QStringList& pStCampos) {
    QList<Variant> codes;
    codes.reserve(pVaCodigos.size());
    for (const Variant& code : pVaCodigos)
        codes.append(code.isNull() ? Variant::FromInt32(0) : code);
    Variant input = VarArrayOf(codes);
    Variant output = VarArrayOf({});
    Variant message = Variant::FromString(QString());
    // Output and message are passed by address and read back after the call.
    const Variant result =
        pDcomCnction.AppServer().Call(QStringLiteral("DiviPol"), {&input, &output, &message});
    // Any outcome but Equal counts as failure, so a result that cannot be compared with 0 also
    // throws, before any field is written.
    if (VarCompareValue(result, Variant::FromInt32(0)) != VarCompare::Equal)
        throw Exception(VarToStr(message));
    // Value i goes to field i, so the answer must hold at least as many values as there are field
    // names. Starting and posting the edit is left to the caller.
    for (qsizetype i = 0; i < pStCampos.size(); ++i)
        pDataset.FieldByName(pStCampos.at(i)).SetAsString(VarToStr(output.at(static_cast<int>(i))));
}

} // namespace qv
