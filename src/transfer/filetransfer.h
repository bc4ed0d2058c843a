#pragma once

#include "platform/variant.h"

#include <QString>
#include <functional>

namespace qv {

class SDCOMConnection;
class TExclusiveFile;

/// @brief A call of the server's generic operation `Generic`: the request and the reply are
/// passed by reference; returns the operation's result (0 success).
using TGenericCall = std::function<Variant(Variant& request, Variant& reply)>;

/// @brief Fetches a file from the application server into a local file.
///
/// Asks `Generic` for ["GetFile", `pStArchivoServidor`]. A result other than 0 returns false
/// with element 0 of the reply as `pWsError`. A result of 0 with a reply of two or more
/// elements writes element 1 (a byte array) to `pStArchivoLocal` (WriteVariantToFile) and
/// returns true; with fewer elements it returns false with "Error: Archivo no recuperado"
/// and writes nothing. `pWsError` is cleared first and stays empty on success.
///
/// Over a connection, a large file is written chunk by chunk as it arrives and never sits
/// whole in memory; the local file is made with its first chunk and removed when the
/// transfer fails after it. Over a `Generic` call, the content is held in memory once and
/// written in one write.
/// @throws Exception (Transport) when the call fails; Exception (VariantConversion) when the
/// reply or its element 1 is not the expected array; Exception (InOut) when the local file
/// cannot be created or written. `pWsError` is then empty.
bool GetFileServer(const QString& pStArchivoServidor, const QString& pStArchivoLocal,
                   SDCOMConnection& pDComCnction, QString& pWsError);

/// @brief GetFileServer over any implementation of the `Generic` call.
bool GetFileServer(const QString& pStArchivoServidor, const QString& pStArchivoLocal,
                   const TGenericCall& pGeneric, QString& pWsError);

/// @brief Deletes, on this machine, the file named by element 0 of `pVaSolicitud`.
///
/// `pWsError` is cleared and `pVaRespuesta` becomes an empty array first; the request is a
/// copy, so one variable may be passed as both. With a non-empty `pStCarpeta` the file
/// deleted is `pStCarpeta` + "/" + the file-name part of the path (after its last "/"); the
/// separator is always added, even after a folder that ends with one. Only a regular file
/// (links followed) is deleted.
/// @return true when the deletion failed: `pWsError` is then
/// "[TcvDCOMFileTransfer.DeleteFileServer]: " + the reason (which names the file and the
/// system's error text). False otherwise: deleted, no file at the path, or a file that
/// vanished before it could be deleted.
/// @throws Exception (VariantConversion, ListIndex) when the request has no element 0 that
/// reads as text.
bool DeleteFileServer(Variant pVaSolicitud, Variant& pVaRespuesta, QString& pWsError,
                      const QString& pStCarpeta);

/// @brief Asks the application server to delete its own copy of the file named by element 0
/// of `pVaSolicitud` (Generic ["DeleteFile", path]); the server removes only files that a
/// run of the caller wrote. Nothing on this machine is touched.
///
/// `pWsError` is cleared and `pVaRespuesta` becomes an empty array first; the request is a
/// copy, so one variable may be passed as both.
/// @return true when the server refused or failed: `pWsError` is then
/// "[TcvDCOMFileTransfer.DeleteFileServer]: " + the server's reason. False when deleted.
/// @throws Exception (Transport) when the call fails; Exception (VariantConversion,
/// ListIndex) when the request has no element 0 that reads as text.
bool DeleteFileServer(Variant pVaSolicitud, Variant& pVaRespuesta, QString& pWsError,
                      SDCOMConnection& pDComCnction);

/// @brief The server's deletion over any implementation of the `Generic` call.
bool DeleteFileServer(Variant pVaSolicitud, Variant& pVaRespuesta, QString& pWsError,
                      const TGenericCall& pGeneric);

/// @brief Creates (or empties) `pStArchivo` for exclusive writing, writes the byte array into
/// it and closes it, also when writing fails.
/// @throws Exception (VariantConversion) when the content is not a byte array (nothing is
/// created then); Exception (InOut) when the file cannot be created, written or closed.
void WriteVariantToFile(const QString& pStArchivo, const Variant& pVaContenido);

/// @brief Writes all bytes of the byte array to the stream in one write.
/// @throws Exception (VariantConversion) when the content is not a byte array; the
/// stream's Exception (InOut).
void WriteVariantToStream(const Variant& pVaContenido, TExclusiveFile& pStream);

} // namespace qv
