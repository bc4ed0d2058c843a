/*
 * Fills a dataset from three sources: an empty packet built out of field definitions, XML text, or
 * a provider of the application server. Every path ends in the inherited openWith, which installs
 * a packet and replaces what was open. The provider path goes through doOpen, which needs a
 * provider name and a connection.
 */
#include "clientdataset.h"

#include "error.h"

#include <utility>

namespace qv {
namespace {

TFieldDefs definitionsOfFields(const TFields& fields) {
    TFieldDefs defs;
    for (int i = 0; i < fields.Count(); ++i)
        defs.Add(fields[i].Definition());
    return defs;
}

QString named(const QString& name, const QString& message) {
    return name.isEmpty() ? message : name + QStringLiteral(": ") + message;
}

} // namespace

void TClientDataSet::CreateDataSet() {
    checkInactive();
    TDataPacket empty;
    empty.FieldDefs = FieldDefs().Count() > 0 ? FieldDefs() : definitionsOfFields(Fields());
    if (empty.FieldDefs.Count() == 0)
        throw Exception(named(Name(), QStringLiteral("No se han definido campos")),
                        ErrorKind::DataSet);
    openWith(std::move(empty));
}

void TClientDataSet::LoadFromString(const QString& xml) {
    openWith(TDataPacket::FromXml(xml));
}

QString TClientDataSet::SaveToString() {
    return currentData().ToXml();
}

void TClientDataSet::Reopen(const QString& commandText) {
    // doOpen reads m_commandText, so the new text goes in first; the old one is put back when the
    // request or the opening throws, leaving text and records in agreement.
    const QString previous = std::exchange(m_commandText, commandText);
    try {
        openWith(doOpen());
    } catch (...) {
        m_commandText = previous;
        throw;
    }
}

TDataPacket TClientDataSet::doOpen() {
    if (m_providerName.isEmpty())
        throw Exception(
            named(Name(), QStringLiteral("Falta el proveedor de datos o el paquete de datos")),
            ErrorKind::DataSet);
    if (!m_connection)
        throw Exception(
            named(Name(), QStringLiteral("No hay conexión con el servidor de aplicaciones")),
            ErrorKind::DataSet);
    return m_connection->OpenProvider(m_providerName, m_commandText, Params());
}

} // namespace qv
