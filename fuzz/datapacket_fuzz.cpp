// The XML data packet: what the reader accepts, the writer writes again, and what it writes
// reads back the same. Anything else is a packet the program could save and not load.
#include "platform/datapacket.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "qtfuzzsupport.h"

using namespace qv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetFormatSettings(TFormatSettings::Neutral());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDataPacket packet;
    try {
        packet = TDataPacket::FromXml(fuzz::Text(data, size));
    } catch (const Exception& e) {
        fuzz::Check(e.kind() == ErrorKind::DataPacket, "the reader fails only as DataPacket",
                    e.message());
        return 0;
    }
    QString written;
    try {
        written = packet.ToXml();
    } catch (const Exception& e) {
        fuzz::Finding("a packet read is written again", e.message());
    }
    TDataPacket again;
    try {
        again = TDataPacket::FromXml(written);
    } catch (const Exception& e) {
        fuzz::Finding("what the writer writes reads back", e.message() + u'\n' + written);
    }
    fuzz::Check(again.FieldDefs.Count() == packet.FieldDefs.Count() &&
                    again.Rows.size() == packet.Rows.size(),
                "the packet read back has the same fields and rows", written);
    fuzz::Check(again.ToXml() == written, "the packet read back writes the same XML", written);
    return 0;
}
