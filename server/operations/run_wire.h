#pragma once

#include "context/generator.h"
#include "context/value_codec.h"
#include "run/rundelivery.h"

#include <optional>

namespace qvorpane::wire {
class RunTotals;
}

namespace qv::server {

/// @brief A run's totals in their message, field by field.
void WriteRunTotals(const RunTotals& totals, wire::RunTotals& message);

/// @brief The typed outcome of a run as the element of `Procesar`'s output that follows
/// the summary and the two paths (a byte array holding a wire::RunOutcome).
wire::Value RunOutcomeValue(const GenerationResult& result);

/// @brief The delivery a client reports (`RegistrarEntrega`'s byte array holding a
/// wire::DeliveryReport); empty when the value is none, or a field is over 4 KB.
std::optional<run::DeliveryFact> DeliveryFactOfValue(const wire::Value& value);

} // namespace qv::server
