#include "runwire.h"

#include "qvorpane.pb.h"

namespace qv {

std::optional<DesenlaceCorrida> LeerDesenlace(const Variant& output) {
    constexpr int kDesenlace = 3;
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
    if (outcome.has_totals()) {
        const qvorpane::wire::RunTotals& t = outcome.totals();
        d.totales = TotalesCorrida{t.documents(),   t.lines(),        t.rejected(), t.zeros(),
                                   t.debit_cents(), t.credit_cents(), t.parts()};
    }
    return d;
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
    const std::string bytes = report.SerializeAsString();
    return Variant::FromBytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace qv
