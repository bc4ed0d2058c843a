#include "filetransfer.h"

#include "client/sdcomconnection.h"
#include "platform/error.h"
#include "platform/exclusivefile.h"
#include "platform/filesystem.h"
#include "platform/pathtext.h"
#include "platform/systemerror.h"

#include <cerrno>
#include <optional>

namespace qv {
namespace {

const QString kNoRecuperado = QStringLiteral("Error: Archivo no recuperado");
const QString kPrefijoBorrado = QStringLiteral("[TcvDCOMFileTransfer.DeleteFileServer]: ");

// The content travels as element 1 of the reply; element 0 carries the error text.
constexpr int kElementoContenido = 1;
constexpr int kElementoError = 0;

// The bound is the last index, not a count: a reply of one element gives 0 and fails, a reply of
// two gives 1 and passes.
bool TieneContenido(const Variant& respuesta) {
    return respuesta.arrayHighBound() >= kElementoContenido;
}

// A file that disappeared in the meantime is not worth a complaint; anything else is.
void BorrarArchivo(const QString& ruta) {
    if (DeleteFile(ruta))
        return;
    // Read at once, before another system call can replace the code.
    const int codigo = GetLastError();
    // DeleteFileServer checks FileExists first, so ENOENT here means the file went between that
    // check and the deletion.
    if (codigo == ENOENT)
        return;
    throw Exception(QStringLiteral("No se pudo eliminar el archivo %1: %2 (%3)")
                        .arg(ruta, SysErrorMessage(codigo))
                        .arg(codigo),
                    ErrorKind::InOut);
}

} // namespace

// A large file goes to the local file chunk by chunk as it arrives; the file is made with
// its first chunk, so a refusal leaves nothing, and a transfer cut short leaves no part.
bool GetFileServer(const QString& pStArchivoServidor, const QString& pStArchivoLocal,
                   SDCOMConnection& pDComCnction, QString& pWsError) {
    std::optional<TExclusiveFile> streamed;
    const BlobSink sink = [&](uint32_t, const char* data, size_t size) {
        if (!streamed)
            streamed.emplace(pStArchivoLocal);
        streamed->Write(data, size);
    };
    const TGenericCall generic = [&](Variant& request, Variant& reply) {
        return pDComCnction.AppServer().Call(QStringLiteral("Generic"), {&request, &reply}, sink);
    };
    try {
        pWsError.clear();
        Variant solicitud = VarArrayOf({Variant::FromOleStr(QStringLiteral("GetFile")),
                                        Variant::FromOleStr(pStArchivoServidor)});
        Variant respuesta;
        const Variant resultado = generic(solicitud, respuesta);
        if (resultado.toInt() != 0 || !TieneContenido(respuesta)) {
            pWsError =
                resultado.toInt() != 0 ? VarToStr(respuesta.at(kElementoError)) : kNoRecuperado;
            if (streamed) {
                streamed.reset();
                BorrarArchivo(pStArchivoLocal);
            }
            return false;
        }
        if (streamed)
            streamed->Close();
        else // small enough to come inline
            WriteVariantToFile(pStArchivoLocal, respuesta.at(kElementoContenido));
        return true;
    } catch (...) {
        if (streamed) {
            streamed.reset();
            DeleteFile(pStArchivoLocal);
        }
        throw;
    }
}

bool GetFileServer(const QString& pStArchivoServidor, const QString& pStArchivoLocal,
                   const TGenericCall& pGeneric, QString& pWsError) {
    pWsError.clear();
    Variant solicitud = VarArrayOf(
        {Variant::FromOleStr(QStringLiteral("GetFile")), Variant::FromOleStr(pStArchivoServidor)});
    Variant respuesta;
    const Variant resultado = pGeneric(solicitud, respuesta);
    if (resultado.toInt() != 0) {
        pWsError = VarToStr(respuesta.at(kElementoError));
        return false;
    }
    if (!TieneContenido(respuesta)) {
        pWsError = kNoRecuperado;
        return false;
    }
    WriteVariantToFile(pStArchivoLocal, respuesta.at(kElementoContenido));
    return true;
}

bool DeleteFileServer(Variant pVaSolicitud, Variant& pVaRespuesta, QString& pWsError,
                      SDCOMConnection& pDComCnction) {
    const TGenericCall generic = [&pDComCnction](Variant& request, Variant& reply) {
        return pDComCnction.AppServer().Call(QStringLiteral("Generic"), {&request, &reply});
    };
    return DeleteFileServer(std::move(pVaSolicitud), pVaRespuesta, pWsError, generic);
}

// The request is a copy: a caller may pass one variant as both the request and the answer.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool DeleteFileServer(Variant pVaSolicitud, Variant& pVaRespuesta, QString& pWsError,
                      const TGenericCall& pGeneric) {
    pWsError.clear();
    pVaRespuesta = VarArrayOf({});
    Variant solicitud = VarArrayOf({Variant::FromOleStr(QStringLiteral("DeleteFile")),
                                    Variant::FromOleStr(VarToStr(pVaSolicitud.at(0)))});
    Variant respuesta;
    if (pGeneric(solicitud, respuesta).toInt() == 0)
        return false;
    // The reply may be no array or an empty one, where at(0) would have nothing to read; the fixed
    // text then keeps pWsError from ending in a bare prefix.
    const QString razon = respuesta.isArray() && respuesta.arrayLength() > 0
                              ? VarToStr(respuesta.at(0))
                              : QStringLiteral("el servidor no borró el archivo");
    pWsError = kPrefijoBorrado + razon;
    return true;
}

// The request is a copy: a caller may pass one variant as both the request and the answer.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
bool DeleteFileServer(Variant pVaSolicitud, Variant& pVaRespuesta, QString& pWsError,
                      const QString& pStCarpeta) {
    pWsError.clear();
    pVaRespuesta = VarArrayOf({});
    QString ruta = VarToStr(pVaSolicitud.at(0));
    // With folder "/tmp/out", "/srv/data/a.txt" becomes "/tmp/out/a.txt": the directories in the
    // request have no say in where the deletion happens.
    if (!pStCarpeta.isEmpty())
        ruta = pStCarpeta + PathDelim + ExtractFileName(ruta);
    if (!FileExists(ruta))
        return false;
    try {
        BorrarArchivo(ruta);
    } catch (const std::exception& e) {
        pWsError = kPrefijoBorrado + MessageOf(e);
        return true;
    }
    return false;
}

void WriteVariantToFile(const QString& pStArchivo, const Variant& pVaContenido) {
    pVaContenido.bytes(); // refuse other content before the file is touched
    TExclusiveFile archivo(pStArchivo);
    WriteVariantToStream(pVaContenido, archivo);
    // An explicit close lets a failure at this last step reach the caller as an exception.
    archivo.Close();
}

void WriteVariantToStream(const Variant& pVaContenido, TExclusiveFile& pStream) {
    pStream.Write(pVaContenido.bytes());
}

} // namespace qv
