#pragma once

#include "context/file_serving.h"
#include "context/value_codec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::server {

struct CallContext;
struct Session;

/// @brief One call of an operation: its arguments, which it may change (they all go back
/// to the caller), its result, a new session token for log-ins, and large byte arrays that
/// follow the reply head as chunks.
struct Invocation {
    std::vector<wire::Value> arguments;
    wire::Value result;
    std::string sessionToken;
    std::vector<std::pair<uint32_t, std::unique_ptr<BlobSource>>> blobs;

    /// @brief Argument `index`; missing arguments are added empty, so an operation can
    /// always write back what it answers.
    wire::Value& argument(size_t index);

    /// @brief Registers bytes to send after the head; the id its BlobRef must carry.
    uint32_t addBlob(std::unique_ptr<BlobSource> source);

    /// @brief The answer of an operation called as (input, output, text): `result`, an
    /// empty output and `text`.
    void answer(int32_t result, std::string text);
};

using OperationFunction = void (*)(CallContext&, Invocation&);

/// @brief An operation of the server and whether it needs a logged-in session.
struct OperationEntry {
    std::string_view name;
    bool needsSession;
    OperationFunction run;
    /// Neither the database nor anything else is waited for: the call may run where it is
    /// received, as a log-in's Hello does.
    bool waitsForNothing = false;
};

/// @brief The operation of that name, matched ignoring case like the late-bound calls it
/// stands for; null for an unknown one.
const OperationEntry* FindOperation(std::string_view name);

/// @brief The elements of an array value; null when the value is no array.
const wire::ValueArray* ArrayOf(const wire::Value& value);

/// @brief The company code that element 0 of an input holds; empty when it holds none.
std::optional<int> CompanyOfElement(const wire::Value& element);

/// @brief What an input that names no company code as its element 0 is answered.
inline constexpr const char* kNoCompanyElement =
    "El elemento 0 de la entrada (la empresa) debe ser un código de empresa";

/// @brief Empty when `session` may use `company`; otherwise the refusal to answer: another
/// company's runs are not the caller's business.
std::string RefusalOfCompany(const Session& session, int company);

} // namespace qv::server
