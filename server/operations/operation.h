#pragma once

#include "context/file_serving.h"
#include "context/value_codec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::server {

struct CallContext;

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
};

using OperationFunction = void (*)(CallContext&, Invocation&);

/// @brief An operation of the server and whether it needs a logged-in session.
struct OperationEntry {
    std::string_view name;
    bool needsSession;
    OperationFunction run;
};

/// @brief The operation of that name, matched ignoring case like the late-bound calls it
/// stands for; null for an unknown one.
const OperationEntry* FindOperation(std::string_view name);

/// @brief The elements of an array value; null when the value is no array.
const wire::ValueArray* ArrayOf(const wire::Value& value);

} // namespace qv::server
