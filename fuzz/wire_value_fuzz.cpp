// Wire values, as both sides read them: the input is an InvokeRequest as it arrives. The
// server reads each argument as a number, a text, a date and a statement parameter, and a
// column value it writes back reads as what it was; the client decodes each argument, and
// what it encodes from that decodes and encodes to the same bytes.
//
// Seeds are made from text form with
//   protoc --encode=qvorpane.wire.InvokeRequest proto/qvorpane.proto < request.txt
#include "base/server_error.h"
#include "client/wirecodec.h"
#include "context/value_codec.h"
#include "core/timestamptext.h"
#include "core/utf8text.h"
#include "platform/error.h"
#include "platform/formatsettings.h"
#include "qtfuzzsupport.h"
#include "qvorpane.pb.h"

#include <cmath>
#include <google/protobuf/stubs/logging.h>

namespace wire = qvorpane::wire;
using qv::server::DeclaredType;
using qv::server::FieldKind;
using qv::server::SqlValue;

namespace {

const DeclaredType kTypes[] = {
    {FieldKind::Unknown, 0}, {FieldKind::String, 10},  {FieldKind::FixedChar, 6},
    {FieldKind::Memo, 0},    {FieldKind::Int16, 0},    {FieldKind::Int32, 0},
    {FieldKind::Int64, 0},   {FieldKind::Float, 0},    {FieldKind::Date, 0},
    {FieldKind::Time, 0},    {FieldKind::DateTime, 0}, {FieldKind::Boolean, 0},
    {FieldKind::Bytes, 0},
};

size_t characters(std::string_view utf8) {
    size_t count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Day and time of day as one count of milliseconds; -0.25 and 0.25 are the same moment.
double instant(double oleDate) {
    const double day = std::trunc(oleDate);
    return (day + std::fabs(oleDate - day)) * 86400000.0;
}

// Rounding to the millisecond moves a moment by up to half of one, plus what a double can
// tell apart at that day count (about 0.03 ms near the year 9999).
double toleranceMs(double oleDate) {
    const double magnitude = std::fabs(oleDate) + 1.0;
    const double spacing = std::nextafter(magnitude, HUGE_VAL) - magnitude;
    return 0.5 + 4.0 * spacing * 86400000.0;
}

bool isIntegerKind(FieldKind kind) {
    return kind == FieldKind::Int16 || kind == FieldKind::Int32 || kind == FieldKind::Int64;
}

// What the server writes for a column: valid UTF-8, CHAR(n) padded, integers as themselves.
void checkColumnValue(const SqlValue& column) {
    for (const DeclaredType& type : kTypes) {
        const wire::Value written = qv::server::WireValueOf(column, type);
        if (const auto text = qv::server::TextOfValue(written)) {
            qv::fuzz::Check(qv::IsValidUtf8(*text), "a text written is valid UTF-8", *text);
            qv::fuzz::Check(type.kind != FieldKind::FixedChar ||
                                characters(*text) >= static_cast<size_t>(type.size),
                            "a fixed-width text is padded to its characters", *text);
        }
        if (const auto* integer = std::get_if<int64_t>(&column);
            integer && isIntegerKind(type.kind))
            qv::fuzz::Check(qv::server::IntegerOfValue(written) == *integer,
                            "an integer column reads back as itself", written.DebugString());
    }
    // A date column's text becomes a day count; that day count stores as the same moment.
    if (const auto* text = std::get_if<std::string>(&column)) {
        if (const auto date = qv::OleDateOfTimestamp(*text)) {
            const auto back = qv::TimestampOfOleDate(*date);
            qv::fuzz::Check(back && qv::OleDateOfTimestamp(*back) == date,
                            "a stored date-time reads back as itself", *text);
        }
    }
}

void serverReads(const wire::Value& value) {
    qv::server::IsNullOrEmpty(value);
    const auto integer = qv::server::IntegerOfValue(value);
    qv::server::TextOfValue(value);
    const auto date = qv::server::DateOfValue(value);
    SqlValue parameter;
    try {
        parameter = qv::server::SqlValueOf(value);
    } catch (const qv::server::ServerError& e) {
        qv::fuzz::Check(e.code() == qv::server::ErrorCode::InvalidArgument,
                        "a parameter is refused as invalid", e.message());
        return;
    }
    if (integer && value.kind_case() != wire::Value::kText &&
        value.kind_case() != wire::Value::kOleStr && value.kind_case() != wire::Value::kSingle &&
        value.kind_case() != wire::Value::kDouble && value.kind_case() != wire::Value::kCurrency)
        qv::fuzz::Check(std::get_if<int64_t>(&parameter) &&
                            std::get<int64_t>(parameter) == *integer,
                        "an integer parameter is the integer", value.DebugString());
    if (value.kind_case() == wire::Value::kDate) {
        const auto stored = qv::OleDateOfTimestamp(std::get<std::string>(parameter));
        qv::fuzz::Check(stored &&
                            std::fabs(instant(*stored) - instant(*date)) <= toleranceMs(*date),
                        "a date parameter is the date to the millisecond", value.DebugString());
    }
    checkColumnValue(parameter);
}

std::string encoded(const qv::Variant& value, qv::WireEncoder& encoder) {
    wire::Value out;
    encoder.encode(value, out);
    return out.SerializeAsString();
}

void clientReads(const wire::Value& value, qv::BlobAssembler& blobs) {
    qv::Variant decoded;
    try {
        decoded = qv::DecodeWireValue(value, &blobs);
    } catch (const qv::Exception& e) {
        qv::fuzz::Check(e.kind() == qv::ErrorKind::Transport, "decoding fails only as Transport",
                        e.message());
        return;
    }
    qv::WireEncoder encoder(16); // larger byte arrays leave as blobs
    const std::string once = encoded(decoded, encoder);
    qv::BlobAssembler received;
    for (auto it = encoder.blobs().cbegin(); it != encoder.blobs().cend(); ++it)
        received.add(it.key(), it.value().constData(), static_cast<size_t>(it.value().size()));
    wire::Value sent;
    qv::fuzz::Check(sent.ParseFromString(once), "an encoded value parses");
    qv::WireEncoder again(16);
    const std::string twice = encoded(qv::DecodeWireValue(sent, &received), again);
    qv::fuzz::Check(once == twice, "what the client encodes decodes to the same value",
                    sent.DebugString());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr); // invalid UTF-8 in a string is logged
    qv::SetFormatSettings(qv::TFormatSettings::Neutral());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wire::InvokeRequest request;
    if (!request.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    // The operation's bytes as blob 1, so references to it arrive whole.
    qv::BlobAssembler blobs;
    blobs.add(1, request.operation().data(), request.operation().size());
    for (const wire::Value& argument : request.arguments()) {
        serverReads(argument);
        clientReads(argument, blobs);
    }
    return 0;
}
