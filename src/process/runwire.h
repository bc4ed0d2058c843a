#pragma once

#include "platform/variant.h"
#include "run/rundelivery.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

/// @brief A run's documents as the server counted them; amounts in hundredths.
struct TotalesCorrida {
    int64_t documentos = 0;
    int64_t lineas = 0;
    int64_t rechazados = 0;
    int64_t enCero = 0;
    int64_t debitos = 0;
    int64_t creditos = 0;
    int64_t partes = 0; ///< documents of the header file, each part of a split one
};

/// @brief The typed outcome of `Procesar` (the element after the summary and the paths).
struct DesenlaceCorrida {
    int32_t resultado = 2;
    QString resumen;
    run::GeneratedPair par;                ///< the server's paths and SHA-256
    std::optional<TotalesCorrida> totales; ///< once every record was read
};

/// @brief The outcome in `Procesar`'s output; empty when the output holds none.
std::optional<DesenlaceCorrida> LeerDesenlace(const Variant& output);

/// @brief One run of the company's journal, as `CorridasEmpresa` gives it.
struct CorridaHistorial {
    QString fechaProceso; ///< stored date-times ("YYYY-MM-DD HH:MM:SS")
    int32_t sesion = 0;
    QString usuario;
    QString usuarioSap;
    bool validacion = false;
    QString inicio;
    QString fin;
    int32_t resultado = 2;
    std::optional<TotalesCorrida> totales;
    QString cabecera; ///< file names, empty when none was written
    QString detalle;
    QString entrega; ///< "E", "N", "S", empty while nobody reported it
    QString carpetaEntrega;
    QString motivoEntrega;
};

/// @brief The runs in `CorridasEmpresa`'s output, newest first; empty when it holds none.
QList<CorridaHistorial> LeerHistorial(const Variant& output);

/// @brief The argument of `RegistrarEntrega` that reports `fact`.
Variant InformeDeEntrega(const run::DeliveryFact& fact);

} // namespace qv
