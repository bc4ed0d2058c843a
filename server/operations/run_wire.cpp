/*
 * Translates between the server's run types and their protobuf messages. Outcomes and totals go
 * out serialized in a byte array value; delivery reports come in the same way and are checked in
 * full before any field is copied.
 */
#include "operations/run_wire.h"

#include "qvorpane.pb.h"

namespace qv::server {

void WriteRunTotals(const RunTotals& totals, wire::RunTotals& message) {
    message.set_documents(totals.documents);
    message.set_lines(totals.lines);
    message.set_rejected(totals.rejected);
    message.set_zeros(totals.zeros);
    message.set_debit_cents(totals.debitCents);
    message.set_credit_cents(totals.creditCents);
    message.set_parts(totals.parts);
}

wire::Value RunOutcomeValue(const GenerationResult& result) {
    wire::RunOutcome outcome;
    outcome.set_result(result.result);
    if (!result.output.empty())
        outcome.set_summary(result.output[0]);
    // The two paths go together: an output of one or two elements gives only the summary, one of
    // three or more gives both paths.
    if (result.output.size() >= 3) {
        outcome.set_header_path(result.output[1]);
        outcome.set_items_path(result.output[2]);
    }
    outcome.set_header_sha256(result.headerSha256);
    outcome.set_items_sha256(result.itemsSha256);
    // Without totals the submessage stays absent, which a reader can tell apart from totals that
    // are all zero.
    if (result.totals)
        WriteRunTotals(*result.totals, *outcome.mutable_totals());
    return BytesValue(outcome.SerializeAsString());
}

std::optional<run::DeliveryFact> DeliveryFactOfValue(const wire::Value& value) {
    wire::DeliveryReport report;
    if (value.kind_case() != wire::Value::kByteArray || !report.ParseFromString(value.byte_array()))
        return std::nullopt;
    const std::string& state = report.state();
    // Exactly one letter passes, so state[0] below exists and the cast meets only these three
    // values.
    if (state != "E" && state != "N" && state != "S")
        return std::nullopt;
    // What the journal keeps of a client's report: names, digests, a folder and a reason,
    // each far shorter than this.
    constexpr size_t kLongestField = 4096;
    // Sizes are in bytes: a field of 4096 passes, one of 4097 refuses the whole report.
    for (const std::string* field : {&report.header(), &report.header_sha256(), &report.items(),
                                     &report.items_sha256(), &report.folder(), &report.reason()})
        if (field->size() > kLongestField)
            return std::nullopt;
    run::DeliveryFact fact;
    fact.state = static_cast<run::DeliveryState>(state[0]);
    fact.header = report.header();
    fact.headerSha256 = report.header_sha256();
    fact.items = report.items();
    fact.itemsSha256 = report.items_sha256();
    fact.folder = report.folder();
    fact.reason = report.reason();
    return fact;
}

} // namespace qv::server
