/*
 * Converts between the protobuf messages exchanged with the server, carried as byte arrays inside
 * Variants, and the plain structs the rest of the client uses. The two readers pick one element of
 * an output array, parse it and copy it field by field; a missing, mistyped or unparsable element
 * gives an empty result, not an exception. The writer goes the other way and packs a delivery fact
 * into a byte Variant.
 */
#include "runwire.h"

#include "qvorpane.pb.h"

namespace qv {

namespace {

// The initialiser is positional, so the order must follow the fields of TotalesCorrida. They share
// one integer type, so two swapped values would still compile.
TotalesCorrida totalesDe(const qvorpane::wire::RunTotals& t) {
    return TotalesCorrida{t.documents(),   t.lines(),        t.rejected(), t.zeros(),
                          t.debit_cents(), t.credit_cents(), t.parts()};
}

QString texto(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

std::optional<DesenlaceCorrida> LeerDesenlace(const Variant& output) {
    constexpr int kDesenlace = 3;
    // The outcome sits at index 3, so an array of three elements holds none and four are the
    // minimum.
    if (!output.isArray() || output.arrayLength() <= kDesenlace)
        return std::nullopt;
    const Variant& element = output.at(kDesenlace);
    qvorpane::wire::RunOutcome outcome;
    if (element.type() != VarType::ByteArray ||
        !outcome.ParseFromArray(element.bytes().constData(), element.bytes().size()))
        return std::nullopt;
    DesenlaceCorrida d;
    d.resultado = outcome.result();
    d.resumen = QString::fromStdString(outcome.summary());
    d.par = {outcome.header_path(), outcome.items_path(), outcome.header_sha256(),
             outcome.items_sha256()};
    // Absent totals stay nullopt, which keeps "not counted" apart from a count of zero.
    if (outcome.has_totals())
        d.totales = totalesDe(outcome.totals());
    return d;
}

QList<CorridaHistorial> LeerHistorial(const Variant& output) {
    QList<CorridaHistorial> corridas;
    if (!output.isArray() || output.arrayLength() < 1)
        return corridas;
    const Variant& element = output.at(0);
    qvorpane::wire::RunHistory history;
    // The type is tested first, so bytes are only parsed from a byte array.
    if (element.type() != VarType::ByteArray ||
        !history.ParseFromArray(element.bytes().constData(), element.bytes().size()))
        return corridas;
    for (const qvorpane::wire::RunRecord& r : history.runs()) {
        CorridaHistorial c;
        c.fechaProceso = texto(r.process_date());
        c.sesion = r.session();
        c.usuario = texto(r.user());
        c.usuarioSap = texto(r.sap_user());
        c.validacion = r.check();
        c.inicio = texto(r.started());
        c.fin = texto(r.ended());
        c.resultado = r.result();
        if (r.has_totals())
            c.totales = totalesDe(r.totals());
        c.cabecera = texto(r.header());
        c.detalle = texto(r.items());
        c.entrega = texto(r.delivery());
        c.carpetaEntrega = texto(r.delivery_folder());
        c.motivoEntrega = texto(r.delivery_reason());
        corridas << c;
    }
    return corridas;
}

Variant InformeDeEntrega(const run::DeliveryFact& fact) {
    qvorpane::wire::DeliveryReport report;
    report.set_state(std::string(1, static_cast<char>(fact.state)));
    report.set_header(fact.header);
    report.set_header_sha256(fact.headerSha256);
    report.set_items(fact.items);
    report.set_items_sha256(fact.itemsSha256);
    report.set_folder(fact.folder);
    report.set_reason(fact.reason);
    // The serialized bytes may contain zeros, so the length is passed explicitly; QByteArray
    // copies them before the string goes.
    const std::string bytes = report.SerializeAsString();
    return Variant::FromBytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace qv
